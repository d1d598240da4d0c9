"""The three .exe files read from outside, without running them: each one's
icon, version information and manifest, as Explorer and the system loader
find them."""

import struct
import unittest
import xml.etree.ElementTree as ET

import harness
from test_copy_windows import RT_GROUP_ICON, RT_ICON, RT_VERSION, pe_resources, version_blocks

ICONS = harness.ROOT / "resources" / "generated"
RT_BITMAP, RT_MANIFEST = 2, 24

# program: (version numbers, version text, own icon, further icons)
PROGRAMS = {
    "tamsel": ((1, 20, 0, 7), "1.20.0007", "tamsel", ["about"]),
    "tamseltray": ((1, 0, 0, 3), "1.00.0003", "tamseltray", []),
    "copy": ((1, 10, 0, 2), "1.10.0002", "copy", []),
}

SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def ico_images(path):
    """The images of an .ico file, as (width, height, colours, bits, data)."""
    data = path.read_bytes()
    _, kind, count = struct.unpack_from("<HHH", data)
    assert kind == 1, path
    images = set()
    for i in range(count):
        width, height, colours, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.add((width, height, colours, bits, data[offset:offset + size]))
    return images


def group_images(resources, group):
    """The images an icon group resource names, in the same form as ico_images."""
    _, kind, count = struct.unpack_from("<HHH", group)
    assert kind == 1
    images = set()
    for i in range(count):
        width, height, colours, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        [image] = resources[(RT_ICON, icon_id)]
        images.add((width, height, colours, bits, image))
    return images


class ExeResources(unittest.TestCase):
    def each_program(self):
        for program, expected in PROGRAMS.items():
            exe = harness.WINDOWS_BIN / f"{program}.exe"
            if not exe.exists():
                self.skipTest(f"{exe} is not built")
            with self.subTest(program):
                yield program, pe_resources(exe), expected

    def test_version_information_in_japanese_at_each_programs_version(self):
        for program, resources, (numbers, text, _, _) in self.each_program():
            [block] = resources[(RT_VERSION, 1)]
            key, fixed, children = version_blocks(block)
            self.assertEqual(key, "VS_VERSION_INFO")
            signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
            self.assertEqual(signature, 0xFEEF04BD)
            self.assertEqual((file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF), numbers)
            self.assertEqual((product_ms, product_ls), (file_ms, file_ls))
            by_key = {child[0]: child for child in children}
            [(table, _, strings)] = by_key["StringFileInfo"][2]
            self.assertEqual(table.upper(), "041104B0")  # Japanese, UTF-16
            values = {k: v.decode("utf-16-le").rstrip("\0") for k, v, _ in strings}
            self.assertEqual(values["FileVersion"], text)
            self.assertEqual(values["ProductVersion"], text)
            self.assertEqual(values["ProductName"], "Tamsel")
            self.assertEqual(values["CompanyName"], "ViruZiva")
            self.assertEqual(values["OriginalFilename"], f"{program}.exe")
            [(_, translation, _)] = by_key["VarFileInfo"][2]
            self.assertEqual(struct.unpack("<HH", translation), (0x0411, 1200))

    def test_the_first_icon_group_is_the_programs_own_icon(self):
        for program, resources, (_, _, own, further) in self.each_program():
            groups = [name for kind, name in resources if kind == RT_GROUP_ICON]
            # Explorer shows the first group of the file; a named group would come before every number.
            self.assertTrue(all(isinstance(name, int) for name in groups), groups)
            self.assertEqual(len(groups), 1 + len(further))
            first = min(groups)
            self.assertEqual(groups[0], first, "the resource directory lists numbers in order")
            [group] = resources[(RT_GROUP_ICON, first)]
            own_images = ico_images(ICONS / f"{own}.ico")
            self.assertEqual(group_images(resources, group), own_images)
            self.assertEqual({(w, h, c, b) for w, h, c, b, _ in own_images}, {(32, 32, 16, 4), (16, 16, 16, 4)})
            for name, icon in zip(sorted(groups)[1:], further):
                [group] = resources[(RT_GROUP_ICON, name)]
                self.assertEqual(group_images(resources, group), ico_images(ICONS / f"{icon}.ico"))

    def test_the_settings_windows_banner(self):
        resources = pe_resources(harness.WINDOWS_BIN / "tamsel.exe")
        [banner] = [data for (kind, _), data in resources.items() if kind == RT_BITMAP]
        width, height, _, bits = struct.unpack_from("<iiHH", banner[0], 4)
        self.assertEqual((width, abs(height), bits), (115, 25, 24))

    def test_manifest_common_controls_6_as_invoker_per_monitor_dpi_and_supported_systems(self):
        for program, resources, (numbers, _, _, _) in self.each_program():
            [manifest] = resources[(RT_MANIFEST, 1)]
            root = ET.fromstring(manifest)
            identity = root.find(f"{ASM_V1}assemblyIdentity")
            self.assertEqual(identity.get("version"), ".".join(map(str, numbers)))
            [common] = [d.find(f"{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
                        for d in root.iter(f"{ASM_V1}dependency")]
            self.assertEqual((common.get("name"), common.get("version")),
                             ("Microsoft.Windows.Common-Controls", "6.0.0.0"))
            [level] = root.iter(f"{ASM_V3}requestedExecutionLevel")
            self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
            settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
            self.assertEqual(settings.find(f"{WS_2005}dpiAware").text, "true/pm")
            awareness = [a.strip() for a in settings.find(f"{WS_2016}dpiAwareness").text.split(",")]
            self.assertEqual(awareness, ["PerMonitorV2", "PerMonitor"])
            systems = {s.get("Id") for s in root.iter(f"{COMPAT}supportedOS")}
            self.assertEqual(systems, SUPPORTED_OS)


if __name__ == "__main__":
    unittest.main()
