#!/usr/bin/env python3
"""Makes the wrong files that scripts/test-macos shows the macOS check refusing, from a signed
program: one slice's signature taken away, or one byte of its code changed after signing.

Usage: alter_slice.py drop-signature|change-code-byte INPUT OUTPUT [ARCH]   (default arm64)
  drop-signature     removes the slice's LC_CODE_SIGNATURE load command (the signature's bytes
                     stay where they are, unreferenced, as in a file whose signature was stripped)
  change-code-byte   flips the lowest bit of the byte in the middle of __TEXT,__text
"""
import importlib.machinery
import importlib.util
import os
import struct
import sys


def load_signature_checker():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                        "check-code-signature")
    loader = importlib.machinery.SourceFileLoader("check_code_signature", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


macho = load_signature_checker()


def slice_start(data, architecture):
    entries = macho.slices(data)
    if entries is None:
        if macho.thin_architecture(data) != architecture:
            sys.exit(f"not a {architecture} Mach-O file")
        return 0
    for name, offset, _, _ in entries:
        if name == architecture:
            return offset
    sys.exit(f"no {architecture} slice")


def drop_signature(data, start):
    image = bytes(data[start:])
    commands = macho.load_commands(image)
    kept = b"".join(image[offset:offset + size] for command, offset, size in commands
                    if command != macho.LC_CODE_SIGNATURE)
    if len(kept) == sum(size for _, _, size in commands):
        sys.exit("the slice has no signature to drop")
    total = struct.unpack_from("<I", image, 20)[0]
    data[start + 32:start + 32 + total] = kept.ljust(total, b"\0")
    struct.pack_into("<II", data, start + 16, len(commands) - 1, len(kept))


def change_code_byte(data, start):
    image = bytes(data[start:])
    for segment, section, offset, size in macho.sections(image):
        if (segment, section) == ("__TEXT", "__text") and size:
            data[start + offset + size // 2] ^= 1
            return
    sys.exit("the slice has no __TEXT,__text section")


def main():
    if len(sys.argv) not in (4, 5) or sys.argv[1] not in ("drop-signature", "change-code-byte"):
        sys.exit(__doc__)
    action, source, target = sys.argv[1:4]
    architecture = sys.argv[4] if len(sys.argv) == 5 else "arm64"
    with open(source, "rb") as file:
        data = bytearray(file.read())
    start = slice_start(data, architecture)
    (drop_signature if action == "drop-signature" else change_code_byte)(data, start)
    with open(target, "wb") as file:
        file.write(data)


if __name__ == "__main__":
    main()
