#!/usr/bin/python3
"""Runs the guide's Python block (tarvex_ctypes.py) on Linux against the
native libTarvex.so and libMorbel.so, and calls each of its functions once.

    guide_py.py BLOCK NATIVE_BIN FILE CHINESE_FILE PORT

On Linux there is one calling convention, so WinDLL is CDLL here, and the
ANSI code page that "mbcs" names on Windows is the file system's UTF-8.
"""
import codecs
import ctypes
import os
import sys

block, native, path, chinese, port = sys.argv[1:]
libraries = {"Tarvex.dll": "libTarvex.so", "Morbel.dll": "libMorbel.so"}
linux_cdll = ctypes.CDLL


def native_dll(name, *args, **kwargs):
    return linux_cdll(os.path.join(native, libraries[name]), *args, **kwargs)


ctypes.WinDLL = native_dll
ctypes.CDLL = native_dll
codecs.register(lambda name: codecs.lookup("utf-8") if name == "mbcs" else None)

guide = {}
with open(block, encoding="utf-8") as f:
    exec(compile(f.read(), block, "exec"), guide)

print("upload =", guide["upload"](path, 66, 3))
print("upload(Chinese path) =", guide["upload"](chinese, 66, 3))
print("probe(COM%s) = 0x%02X" % (port, guide["probe"](int(port))))
print("probe(0) = 0x%02X" % guide["probe"](0))
result, response = guide["verify"]("SAM1", 7)
print("verify = 0x%08X, response = %s" % (result, response.hex("-").upper()))
