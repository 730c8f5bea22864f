#!/usr/bin/python3
"""The kit as one zip archive, the same bytes from the same files.

    kit-zip.py KIT_DIR FOLDER_NAME ZIP

Every file of KIT_DIR goes in under FOLDER_NAME/, in sorted order, dated
SOURCE_DATE_EPOCH, executable or not as on disk and nothing else of the
file system (owner, times) recorded.
"""
import os
import sys
import time
import zipfile


def main():
    kit, folder, target = sys.argv[1:4]
    stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]  # zip: 1980 on
    paths = sorted(os.path.relpath(os.path.join(d, f), kit)
                   for d, _, files in os.walk(kit) for f in files)
    with zipfile.ZipFile(target + ".tmp", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for path in paths:
            info = zipfile.ZipInfo(folder + "/" + path.replace(os.sep, "/"), stamp)
            mode = 0o755 if os.access(os.path.join(kit, path), os.X_OK) else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            with open(os.path.join(kit, path), "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(target + ".tmp", target)


if __name__ == "__main__":
    main()
