#!/usr/bin/env python3
"""Reads the built Windows executables as Windows' loader does: the Terminal Server aware flag
in the PE header, the application manifest (resource type 24, id 1) and the version resource
(type 16, id 1, which Explorer shows and the installer's helper looks for), and checks what each
program asks of Windows and that it names VERSION.

Usage: check_executables.py BIN VERSION   (exit 0 when both programs pass, 1 otherwise, 77
without them)
"""
import pathlib
import struct
import sys
import xml.etree.ElementTree as ElementTree

IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE = 0x8000
RT_MANIFEST = 24
RT_VERSION = 16
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"


class Image:
    """The parts of a PE32+ file that are looked at here."""

    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a PE32+ image")
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        # Data directory 2 is the resource table.
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, optional + 112 + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw))

    def offset(self, rva: int) -> int:
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def _entries(self, directory: int):
        named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
            yield name, target

    def resource(self, kind: int, ident: int):
        """The bytes of the first language of resource kind/ident, or None."""
        if not self.resource_rva:
            return None
        root = self.offset(self.resource_rva)
        level = root
        for wanted in (kind, ident, None):
            for name, target in self._entries(level):
                if wanted is None or (not name & 0x80000000 and name == wanted):
                    if target & 0x80000000:
                        level = root + (target & 0x7FFFFFFF)
                        break
                    rva, size = struct.unpack_from("<II", self.data, root + target)
                    start = self.offset(rva)
                    return self.data[start:start + size]
            else:
                return None
        return None


def setting(settings, namespace: str, name: str):
    found = settings.find(f"{{{namespace}}}{name}") if settings is not None else None
    return found.text.strip() if found is not None and found.text else None


def version_problems(image: Image, version: str) -> list:
    """What is wrong with the version resource: its fixed part's file and product versions, and
    the version among its strings."""
    resource = image.resource(RT_VERSION, 1)
    if resource is None:
        return ["no version resource (16/1)"]
    at = resource.find(struct.pack("<I", VS_FIXEDFILEINFO_SIGNATURE))
    if at < 0:
        return ["the version resource has no fixed part"]
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", resource, at + 8)
    major, minor, patch = (int(part) for part in version.split("."))
    wanted = ((major << 16) | minor, patch << 16)
    problems = []
    if (file_ms, file_ls) != wanted or (product_ms, product_ls) != wanted:
        problems.append(f"the version resource's numbers are not {version}")
    if (version + "\0").encode("utf-16-le") not in resource:
        problems.append(f"the version resource's strings do not name {version}")
    return problems


def check(path: pathlib.Path, desktop: bool, version: str) -> list:
    problems = []
    image = Image(path.read_bytes())
    if not image.dll_characteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE:
        problems.append("not marked Terminal Server aware")
    problems += version_problems(image, version)
    manifest = image.resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID)
    if manifest is None:
        return problems + ["no application manifest (resource 24/1)"]
    root = ElementTree.fromstring(manifest)
    level = root.find(f".//{{{ASM_V3}}}requestedExecutionLevel")
    if level is None or level.get("level") != "asInvoker":
        problems.append("the execution level is not asInvoker")
    systems = {node.get("Id", "").lower() for node in root.iter(f"{{{COMPATIBILITY}}}supportedOS")}
    if WINDOWS_10_AND_11 not in systems:
        problems.append("Windows 10 and 11 are not among the supported systems")
    settings = root.find(f".//{{{ASM_V3}}}windowsSettings")
    if setting(settings, SETTINGS_2016, "longPathAware") != "true":
        problems.append("not long-path aware")
    if setting(settings, SETTINGS_2019, "activeCodePage") != "UTF-8":
        problems.append("the process code page is not UTF-8")
    dpi = setting(settings, SETTINGS_2016, "dpiAwareness")
    if desktop and dpi != "PerMonitorV2":
        problems.append(f"DPI awareness is {dpi!r}, not PerMonitorV2")
    if not desktop and dpi is not None:
        problems.append(f"a console program that declares DPI awareness {dpi!r}")
    return problems


def main() -> int:
    folder = pathlib.Path(sys.argv[1])
    version = sys.argv[2]
    programs = {"Halvex.exe": True, "halvex.com": False}
    if not all((folder / name).is_file() for name in programs):
        print(f"SKIP: no Windows build in {folder}")
        return 77
    failed = False
    for name, desktop in programs.items():
        problems = check(folder / name, desktop, version)
        for problem in problems:
            print(f"FAIL: {name}: {problem}")
        failed = failed or bool(problems)
        if not problems:
            print(f"ok: {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
