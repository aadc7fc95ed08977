"""The Debian package: built from the build tree with cpack, its contents and
control data checked with dpkg-deb, then unpacked into a throwaway root whose
module, settings library, tools and reference subagent serve a real snmpd."""

import os
import re
import subprocess
import unittest

import zubx_harness as h

h.enter_namespace()

LIBDIR = "usr/lib/x86_64-linux-gnu"
SNIPPET = "etc/snmp/snmpd.conf.d/zubx.conf"
DOCDIR = "usr/share/doc/zubx"
DLMOD_LINE = "dlmod zubX /usr/lib/x86_64-linux-gnu/libzubX64.so.1"


def run(argv, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, timeout=120, **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (rc=%d):\n%s%s" % (" ".join(argv), r.returncode, r.stdout, r.stderr))
    return r.stdout


def build_package():
    out_dir = h.scratch_path("package")
    os.makedirs(out_dir)
    run(["cpack", "-G", "DEB", "--config", os.path.join(h.BUILD, "CPackConfig.cmake"), "-B", out_dir])
    debs = [n for n in os.listdir(out_dir) if n.endswith(".deb")]
    if len(debs) != 1:
        raise AssertionError("expected one .deb in %s, found %s" % (out_dir, debs))
    return os.path.join(out_dir, debs[0])


def listing(deb):
    """{path without './': (mode text, owner)} from dpkg-deb -c."""
    entries = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        entries[path[2:].rstrip("/")] = (mode, owner)
    entries.pop("", None)
    return entries


def expected_files():
    files = {LIBDIR + "/libzubX64.so.1", LIBDIR + "/libzubconf64.so.1", SNIPPET,
             "usr/bin/zubx-probe", "usr/bin/zubx-lint", "usr/bin/zubx-subagent"}
    for doc, name in (("README.md", "README.md"), ("tools/README.md", "tools-README.md")):
        if os.path.isfile(os.path.join(h.SOURCE, doc)):
            files.add(DOCDIR + "/" + name)
    samples = os.path.join(h.SOURCE, "samples")
    for name in os.listdir(samples) if os.path.isdir(samples) else ():
        files.add(DOCDIR + "/examples/" + name)
    return files


def dynamic_section(path):
    return run(["readelf", "-d", path])


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = build_package()
        cls.entries = listing(cls.deb)
        cls.root = h.scratch_path("root")
        run(["dpkg-deb", "-x", cls.deb, cls.root])

    def test_contents_are_complete_owned_by_root_and_nothing_else(self):
        files = {p for p, (mode, _) in self.entries.items() if not mode.startswith("d")}
        self.assertEqual(files, expected_files())
        for path, (mode, owner) in self.entries.items():
            with self.subTest(path=path):
                self.assertEqual(owner, "root/root")
                if mode.startswith("d"):
                    self.assertEqual(mode, "drwxr-xr-x")
                else:
                    self.assertEqual(mode, "-rwxr-xr-x" if path.startswith("usr/bin/") else "-rw-r--r--")

    def test_control_data(self):
        fields = {f: run(["dpkg-deb", "-f", self.deb, f]).strip() for f in ("Package", "Architecture", "Depends")}
        self.assertEqual(fields["Package"], "zubx")
        self.assertEqual(fields["Architecture"], "amd64")
        self.assertIn("snmpd", re.split(r"[,\s]+", fields["Depends"]))
        control = h.scratch_path("control")
        run(["dpkg-deb", "-e", self.deb, control])
        # The operator's edits of the snippet survive upgrades.
        self.assertEqual(h.read_file(os.path.join(control, "conffiles")).split(), ["/" + SNIPPET])

    def test_snippet_loads_the_module_from_the_multiarch_directory(self):
        lines = [l for l in h.read_file(os.path.join(self.root, SNIPPET)).splitlines()
                 if l.strip() and not l.lstrip().startswith("#")]
        self.assertEqual(lines, [DLMOD_LINE])

    def test_module_finds_the_settings_library_beside_it(self):
        module = os.path.join(self.root, LIBDIR, "libzubX64.so.1")
        section = dynamic_section(module)
        self.assertIn("Library runpath: [$ORIGIN]", section)
        self.assertNotIn(h.BUILD, section, "no build-tree path may leak into the installed module")
        if "libzubconf64.so.1" in section:
            resolved = run(["ldd", module])
            self.assertRegex(resolved, r"libzubconf64\.so\.1 => %s/" % re.escape(os.path.join(self.root, LIBDIR)))

    def test_installed_tools_run_from_the_unpacked_root(self):
        for tool in ("zubx-probe", "zubx-lint"):
            with self.subTest(tool=tool):
                out = run([os.path.join(self.root, "usr/bin", tool), "--help"])
                self.assertIn("Usage: " + tool, out)

    def test_snmpd_loads_the_installed_module_and_serves_the_examples(self):
        examples = os.path.join(self.root, DOCDIR, "examples")
        have_examples = os.path.isfile(os.path.join(examples, "zubobjects.mibdef"))
        if have_examples:
            # The example catalogue names its files where they are installed.
            h.write_file(h.PRIMARY_MIBDEF, h.read_file(os.path.join(examples, "zubobjects.mibdef")))
            catalogue = h.read_file(os.path.join(examples, "zubobjects.conf"))
            for listed in catalogue.splitlines():
                h.write_file(listed, h.read_file(os.path.join(examples, os.path.basename(listed))))
            h.write_file(h.CATALOGUE, catalogue)
            lint = subprocess.run([os.path.join(self.root, "usr/bin/zubx-lint")], capture_output=True, text=True,
                                  timeout=30)
            self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        # The packaged snippet, pointed into the throwaway root.
        snippet = h.write_file(h.scratch_path("zubx.conf"), h.read_file(os.path.join(self.root, SNIPPET))
                               .replace("/usr/lib/", os.path.join(self.root, "usr/lib") + "/"))
        with h.Snmpd(module=None, extra_conf="includeFile %s" % snippet) as agent:
            agent.wait_log(h.INIT_LINE)
            maps = agent.maps()
            self.assertIn(os.path.join(self.root, LIBDIR, "libzubX64.so.1"), maps)
            if "libzubconf64.so.1" in dynamic_section(os.path.join(self.root, LIBDIR, "libzubX64.so.1")):
                self.assertIn(os.path.join(self.root, LIBDIR, "libzubconf64.so.1"), maps)
            subagent = os.path.join(self.root, "usr/bin/zubx-subagent")
            values = os.path.join(examples, "subagent-22.values")
            if have_examples and os.path.isfile(subagent) and os.path.isfile(values):
                with h.Process([subagent, "--submib", 22, "--port", h.BASE_PORT + 1, "--values", values]) as sub:
                    sub.wait_output("register")
                    oid = h.ENTERPRISE + ".22.1.0"
                    h.wait_until(lambda: "INTEGER" in agent.get(oid).out, 10, "a GET answered by the subagent")
                    self.assertRegex(agent.get(oid).out, r"^\.?%s = INTEGER: -?\d+$" % re.escape(oid))
            agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
