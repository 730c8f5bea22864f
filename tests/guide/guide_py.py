#!/usr/bin/python3
"""Runs the guide's Python block (tarvex_ctypes.py) on Linux against the
native libTarvex.so and libMorbel.so, and calls each of its functions once.

    guide_py.py BLOCK NATIVE_BIN FILE CHINESE_FILE PORT
    guide_py.py --not-found BLOCK NATIVE_BIN

On Linux there is one calling convention, so WinDLL is CDLL here, and the
ANSI code page that "mbcs" names on Windows is the file system's UTF-8.
The loading goes through a model of Python 3.8's rules on Windows
(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS): a DLL named without a full path is
looked for only beside python.exe, which holds none of ours, and the card
system's DLLs, which sit in a folder of their own, are found for Tarvex.dll
only once that folder was given to os.add_dll_directory. Either miss is
FileNotFoundError, as ctypes raises it. The block's os.path is ntpath, as
on Windows. With --not-found the block must fail so while it loads.
"""
import codecs
import ctypes
import ntpath
import os
import posixpath
import sys

not_found = sys.argv[1] == "--not-found"
if not_found:
    block, native = sys.argv[2:]
else:
    block, native, path, chinese, port = sys.argv[1:]
libraries = {"Tarvex.dll": "libTarvex.so", "Morbel.dll": "libMorbel.so"}
linux_cdll = ctypes.CDLL
added = []  # the folders given to os.add_dll_directory and not yet closed


class DllDirectory:
    def __init__(self, folder):
        self.folder = folder
        added.append(folder)

    def close(self):
        added.remove(self.folder)


def add_dll_directory(folder):
    if not ntpath.isabs(folder):
        raise OSError("os.add_dll_directory wants a full path: %r" % folder)
    return DllDirectory(folder)


def windows_dll(name, *args, **kwargs):
    missing = "Could not find module '%s' (or one of its dependencies)." % name
    if not ntpath.isabs(name) or ntpath.basename(name) not in libraries:
        raise FileNotFoundError(missing)
    if ntpath.basename(name) == "Tarvex.dll" and not added:
        raise FileNotFoundError(missing)  # Lumbra.dll, Reader.dll and SHA.dll not found
    return linux_cdll(posixpath.join(native, libraries[ntpath.basename(name)]), *args, **kwargs)


ctypes.WinDLL = windows_dll
ctypes.CDLL = windows_dll
os.add_dll_directory = add_dll_directory
os.path = ntpath  # the block's paths are Windows paths
codecs.register(lambda name: codecs.lookup("utf-8") if name == "mbcs" else None)

guide = {}
with open(block, encoding="utf-8") as f:
    code = compile(f.read(), block, "exec")
if not_found:
    try:
        exec(code, guide)
    except FileNotFoundError as e:
        print("FileNotFoundError:", e)
        sys.exit(0)
    print("loaded, though Python 3.8 would not have found the DLLs")
    sys.exit(1)
exec(code, guide)

print("upload =", guide["upload"](path, 66, 3))
print("upload(Chinese path) =", guide["upload"](chinese, 66, 3))
print("probe(COM%s) = 0x%02X" % (port, guide["probe"](int(port))))
print("probe(0) = 0x%02X" % guide["probe"](0))
result, response = guide["verify"]("SAM1", 7)
print("verify = 0x%08X, response = %s" % (result, response.hex("-").upper()))
