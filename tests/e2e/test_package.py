"""The Debian packages: zubx, libzubx-subagent-dev and python3-zubx, built
from the build tree with cpack. Their contents and control data are checked
with dpkg-deb, lintian must report no error and no hardening tag, the unit
files must pass systemd-analyze, and all are unpacked into a throwaway root,
whose module, settings library, tools, reference subagent and log directory
serve a real snmpd, whose headers, library and pkg-config file build the
example subagent of subagent/README.md, and whose Python package serves the
example of python/README.md. dpkg's remove and purge are played on a root of
their own; pip installs python/ into a venv."""

import glob
import grp
import gzip
import os
import re
import shlex
import shutil
import subprocess
import unittest

import zubx_harness as h

h.enter_namespace()

LIBDIR = "usr/lib/x86_64-linux-gnu"
SNIPPET = "etc/snmp/snmpd.conf.d/zubx.conf"  # made by postinst from the template
SNIPPET_TEMPLATE = "usr/share/zubx/snmpd.conf.d/zubx.conf"
DOCDIR = "usr/share/doc/zubx"
DEV_DOCDIR = "usr/share/doc/libzubx-subagent-dev"
PYTHON_DOCDIR = "usr/share/doc/python3-zubx"
PYTHON_DIR = "usr/lib/python3/dist-packages/zubx"
# The package is for Debian's python3, whatever python3 runs the tests.
DEBIAN_PYTHON = "/usr/bin/python3"
UNIT = "usr/lib/systemd/system/zubx-subagent@.service"
TMPFILES = "usr/lib/tmpfiles.d/zubx.conf"
DROP_IN = DOCDIR + "/examples/snmpd-zubx.conf"
INSTANCE = DOCDIR + "/examples/subagent-22.conf"
DLMOD_LINE = "dlmod zubX /usr/lib/x86_64-linux-gnu/libzubX64.so.1"
VIEW_LINE = "view systemonly included .1.3.6.1.4.1.749"
MAN_PAGES = {"zubx-subagent": 1, "zubx-lint": 1, "zubx-mib": 1, "zubx-probe": 1, "zubx": 7}
PROGRAMS = ("zubx-probe", "zubx-lint", "zubx-mib", "zubx-subagent")
CANNOT_WRITE = "Cannot write to /var/log/orel-snmp-agents/zubX.log, disabling debug"
SNMPD_USER = "Debian-snmp"
# The headers a subagent compiles against, by their source paths.
DEV_HEADERS = sorted([folder + "/" + os.path.basename(p) for folder in ("protocol", "subagent/lib")
                      for p in glob.glob(os.path.join(h.SOURCE, folder, "*.h"))])


def run(argv, **kw):
    kw.setdefault("timeout", 120)
    r = subprocess.run(argv, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (rc=%d):\n%s%s" % (" ".join(argv), r.returncode, r.stdout, r.stderr))
    return r.stdout


def build_packages():
    """{package name: path of its .deb}."""
    out_dir = h.scratch_path("package")
    os.makedirs(out_dir)
    r = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(h.BUILD, "CPackConfig.cmake"), "-B", out_dir],
                       capture_output=True, text=True, timeout=300)
    output = r.stdout + r.stderr
    if r.returncode != 0:
        raise AssertionError("cpack failed (rc=%d):\n%s" % (r.returncode, output))
    # The fault guarded: cpack said "the package will have no dependencies"
    # of the -dev package, which reads as if the module's package had none.
    if "no dependencies" in output:
        raise AssertionError("cpack reports a package without dependencies:\n" + output)
    debs = {}
    for name in os.listdir(out_dir):
        if name.endswith(".deb"):
            debs[name.split("_")[0]] = os.path.join(out_dir, name)
    if sorted(debs) != ["libzubx-subagent-dev", "python3-zubx", "zubx"]:
        raise AssertionError("expected zubx, libzubx-subagent-dev and python3-zubx in %s, found %s"
                             % (out_dir, os.listdir(out_dir)))
    return debs


def listing(deb):
    """{path without './': (mode text, owner)} from dpkg-deb -c."""
    entries = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        entries[path[2:].rstrip("/")] = (mode, owner)
    entries.pop("", None)
    return entries


def expected_runtime_files():
    files = {LIBDIR + "/libzubX64.so.1", LIBDIR + "/libzubconf64.so.1", SNIPPET_TEMPLATE, UNIT, TMPFILES,
             "usr/share/lintian/overrides/zubx"}
    files |= {"usr/bin/" + p for p in PROGRAMS}
    files |= {"usr/share/man/man%d/%s.%d.gz" % (s, p, s) for p, s in MAN_PAGES.items()}
    files |= {DOCDIR + "/" + n for n in ("README.md", "tools-README.md", "link.md", "behaviour.md", "install.md", "copyright",
                                          "changelog.Debian.gz")}
    for folder in ("samples", "packaging/examples"):
        files |= {DOCDIR + "/examples/" + n for n in os.listdir(os.path.join(h.SOURCE, folder))}
    return files


def expected_dev_files():
    files = {"usr/include/zubx/" + p for p in DEV_HEADERS}
    files |= {LIBDIR + "/libzubx_subagent.a", LIBDIR + "/libzubx_link_protocol.a", LIBDIR + "/pkgconfig/zubx-subagent.pc",
              DEV_DOCDIR + "/README.md", DEV_DOCDIR + "/copyright", DEV_DOCDIR + "/changelog.Debian.gz",
              "usr/share/lintian/overrides/libzubx-subagent-dev"}
    return files


def expected_python_files():
    files = {PYTHON_DIR + "/" + n for n in os.listdir(os.path.join(h.SOURCE, "python", "zubx")) if n.endswith(".py")}
    files |= {PYTHON_DOCDIR + "/" + n for n in ("README.md", "copyright", "changelog.Debian.gz")}
    files.add(PYTHON_DOCDIR + "/examples/hello_subagent.py")
    files.add("usr/share/lintian/overrides/python3-zubx")
    return files


def control_fields(deb):
    fields = {}
    for line in run(["dpkg-deb", "-f", deb]).splitlines():
        if line and not line[0].isspace() and ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def package_names(relation_field):
    """The package names of a Depends-like field, alternatives included."""
    return {re.split(r"[\s(]", alt.strip())[0] for part in relation_field.split(",") for alt in part.split("|")}


def env_file(text):
    """KEY=VALUE lines of a systemd EnvironmentFile (no quoting used here)."""
    env = {}
    for line in text.splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            key, value = line.split("=", 1)
            env[key] = value
    return env


def exec_start(unit_text, env):
    """The unit's ExecStart= as systemd expands it: ${VAR} is one word, $VAR
    splits into words and gives none when unset."""
    line = [l for l in unit_text.splitlines() if l.startswith("ExecStart=")][0][len("ExecStart="):]
    argv = []
    for word in shlex.split(line):
        braced = re.fullmatch(r"\$\{(\w+)\}", word)
        bare = re.fullmatch(r"\$(\w+)", word)
        if braced:
            argv.append(env[braced.group(1)])
        elif bare:
            argv += env.get(bare.group(1), "").split()
        else:
            argv.append(word)
    return argv


def indented_block(markdown, first_line):
    """The indented code block of a Markdown text whose first line starts
    with `first_line`, dedented."""
    lines = markdown.splitlines()
    for i, line in enumerate(lines):
        if line.strip().startswith(first_line):
            indent = len(line) - len(line.lstrip())
            block = []
            for l in lines[i:]:
                if l.strip() and len(l) - len(l.lstrip()) < indent:
                    break
                block.append(l[indent:])
            return "\n".join(block).strip("\n") + "\n"
    raise AssertionError("no block starting with %r" % first_line)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.debs = build_packages()
        cls.entries = {name: listing(deb) for name, deb in cls.debs.items()}
        cls.root = h.scratch_path("root")
        for deb in cls.debs.values():
            run(["dpkg-deb", "-x", deb, cls.root])

    def path(self, relative):
        return os.path.join(self.root, relative)

    # -- what the packages hold

    def test_contents_are_complete_owned_by_root_and_nothing_else(self):
        for name, expected in (("zubx", expected_runtime_files()), ("libzubx-subagent-dev", expected_dev_files()),
                               ("python3-zubx", expected_python_files())):
            entries = self.entries[name]
            with self.subTest(package=name):
                self.assertEqual({p for p, (mode, _) in entries.items() if not mode.startswith("d")}, expected)
            for path, (mode, owner) in entries.items():
                with self.subTest(package=name, path=path):
                    self.assertEqual(owner, "root/root")
                    if mode.startswith("d"):
                        self.assertEqual(mode, "drwxr-xr-x")
                    else:
                        self.assertEqual(mode, "-rwxr-xr-x" if path.startswith("usr/bin/") else "-rw-r--r--")

    def test_control_data(self):
        runtime = control_fields(self.debs["zubx"])
        dev = control_fields(self.debs["libzubx-subagent-dev"])
        python = control_fields(self.debs["python3-zubx"])
        for fields, package, section, arch in ((runtime, "zubx", "net", "amd64"),
                                               (dev, "libzubx-subagent-dev", "libdevel", "amd64"),
                                               (python, "python3-zubx", "python", "all")):
            with self.subTest(package=package):
                self.assertEqual(fields["Package"], package)
                self.assertEqual(fields["Architecture"], arch)
                self.assertEqual(fields["Section"], section)
                self.assertEqual(fields["Source"], "zubx")
                self.assertRegex(fields["Version"], r"^\d[\w.+~]*-\d+$", "a Debian revision")
                self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[\w.+-]+@[\w-]+(\.[\w-]+)+>$")
                self.assertNotIn("localhost", fields["Maintainer"])
        depends = package_names(runtime["Depends"])
        # snmpd loads the module; adduser makes the services' user; the
        # rest comes from dpkg-shlibdeps.
        for needed in ("snmpd", "adduser", "libc6", "libstdc++6"):
            self.assertIn(needed, depends)
        self.assertTrue(any(d.startswith("libsnmp") for d in depends), runtime["Depends"])
        # The archive's C++ runtime headers; pkg-config reads the .pc file.
        self.assertRegex(dev["Depends"], r"^libstdc\+\+-\d+-dev$")
        self.assertEqual(dev["Recommends"], "pkgconf | pkg-config")

        control = h.scratch_path("control")
        run(["dpkg-deb", "-e", self.debs["zubx"], control])
        # Nothing in /etc is shipped: the snippet is postinst's, so that a
        # remove can set it aside.
        self.assertFalse(os.path.exists(os.path.join(control, "conffiles")))
        self.assertFalse(any(p.startswith("etc/") for p in self.entries["zubx"]))
        self.assertEqual(sorted(h.read_file(os.path.join(control, "shlibs")).splitlines()),
                         ["libzubX64 1 zubx (>= %s)" % runtime["Version"],
                          "libzubconf64 1 zubx (>= %s)" % runtime["Version"]])
        triggers = [l for l in h.read_file(os.path.join(control, "triggers")).splitlines()
                    if l.strip() and not l.startswith("#")]
        self.assertEqual(triggers, ["activate-noawait ldconfig"])
        self.assertEqual(package_names(python["Depends"]), {"python3:any"})
        python_control = h.scratch_path("control-python")
        run(["dpkg-deb", "-e", self.debs["python3-zubx"], python_control])
        scripts = [os.path.join(control, n) for n in ("postinst", "prerm", "postrm")]
        scripts += [os.path.join(python_control, n) for n in ("postinst", "prerm")]
        for path in scripts:
            with self.subTest(script=path):
                text = h.read_file(path)
                self.assertTrue(text.startswith("#!/bin/sh\n"))
                self.assertRegex(text, r"(?m)^set -e$")
                run(["sh", "-n", path])
                # dpkg calls them with known arguments only; anything else is a mistake.
                self.assertEqual(subprocess.run(["sh", path, "no-such-action"], capture_output=True,
                                                timeout=30).returncode, 1)

    def test_lintian_reports_no_errors(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed (scripts/setup.sh installs it)")
        r = subprocess.run(["lintian", "--no-tag-display-limit", "--display-info", "--pedantic"] +
                           sorted(self.debs.values()), capture_output=True, text=True, timeout=240)
        tags = [l for l in r.stdout.splitlines() if re.match(r"^[A-Z]: ", l)]
        errors = [l for l in tags if l.startswith("E: ")]
        self.assertEqual(errors, [], "lintian:\n" + r.stdout + r.stderr)
        # The fault guarded: the binaries were built without Debian's
        # hardening flags (bindnow, fortify), and the second archive was
        # shipped unstripped.
        if not _sanitized_build():
            unwanted = [l for l in tags if re.search(r": (hardening-|unstripped-)", l)]
            self.assertEqual(unwanted, [], "lintian:\n" + r.stdout)
        # lintian exits 2 when it could not check at all.
        self.assertIn(r.returncode, (0, 1), r.stderr)
        if tags:
            print("\nlintian, not errors:\n" + "\n".join(tags))

    def test_binaries_are_stripped_and_still_export_their_entry_points(self):
        elves = ["usr/bin/" + p for p in PROGRAMS] + [LIBDIR + "/libzubX64.so.1", LIBDIR + "/libzubconf64.so.1"]
        for path in elves:
            with self.subTest(path=path):
                sections = run(["readelf", "-SW", self.path(path)])
                self.assertNotRegex(sections, r"\.debug_|\.symtab|\.comment")
        exported = run(["nm", "-D", "--defined-only", self.path(LIBDIR + "/libzubX64.so.1")])
        for symbol in ("init_zubX", "deinit_zubX"):
            self.assertRegex(exported, r"(?m) T %s$" % symbol)
        for archive in ("libzubx_subagent.a", "libzubx_link_protocol.a"):
            with self.subTest(archive=archive):
                self.assertNotRegex(run(["readelf", "-SW", self.path(LIBDIR + "/" + archive)]), r"\.debug_")

    def test_manual_pages_render_cleanly_and_name_every_option(self):
        for page, section in MAN_PAGES.items():
            path = self.path("usr/share/man/man%d/%s.%d.gz" % (section, page, section))
            with self.subTest(page=page):
                # As lintian checks them: groff's warnings are errors here.
                r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path],
                                   capture_output=True, text=True, timeout=60,
                                   env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                source = gzip.open(path, "rt").read().replace("\\-", "-")
                # whatis(1) reads "name - summary" from the NAME section.
                name_line = source.split(".SH NAME\n", 1)[1].split("\n", 1)[0]
                self.assertTrue(name_line.startswith(page + " - "), name_line)
                if page in PROGRAMS:
                    # Every option of --help is described (a new option must reach the manual).
                    usage = run([self.path("usr/bin/" + page), "--help"])
                    missing = [o for o in sorted(set(re.findall(r"--[a-z][a-z-]*", usage))) if o not in source]
                    self.assertEqual(missing, [], "options of %s --help not in its manual" % page)

    def test_snippet_loads_the_module_and_offers_the_view_line(self):
        text = h.read_file(self.path(SNIPPET_TEMPLATE))
        lines = [l for l in text.splitlines() if l.strip() and not l.lstrip().startswith("#")]
        self.assertEqual(lines, [DLMOD_LINE])
        self.assertIn("#" + VIEW_LINE + "\n", text)

    def test_module_finds_the_settings_library_beside_it(self):
        module = self.path(LIBDIR + "/libzubX64.so.1")
        section = run(["readelf", "-d", module])
        self.assertIn("Library runpath: [$ORIGIN]", section)
        self.assertNotIn(h.BUILD, section, "no build-tree path may leak into the installed module")
        if "libzubconf64.so.1" in section:
            resolved = run(["ldd", module])
            self.assertRegex(resolved, r"libzubconf64\.so\.1 => %s/" % re.escape(self.path(LIBDIR)))

    def test_installed_programs_run_from_the_unpacked_root(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                out = run([self.path("usr/bin/" + program), "--help"])
                self.assertRegex(out, r"^[Uu]sage: " + program)

    def test_packaged_documents_link_to_shipped_files(self):
        # The fault guarded: the packaged README linked docs/link.md,
        # subagent/README.md and others by their source-tree paths, which no
        # package ships.
        documents = [p for p in self.entries["zubx"] if p.startswith(DOCDIR + "/") and p.endswith(".md")]
        documents += [DEV_DOCDIR + "/README.md", PYTHON_DOCDIR + "/README.md"]
        for document in documents:
            text = h.read_file(self.path(document))
            targets = re.findall(r"\]\(([^)\s]+)\)", text)
            targets = [t for t in targets if not re.match(r"^[a-z]+:|#", t)]
            mentioned = re.findall(r"(/usr/share/doc/[\w./-]*\w)", text)
            for target in targets + mentioned:
                with self.subTest(document=document, target=target):
                    place = target.lstrip("/") if target.startswith("/") else os.path.join(
                        os.path.dirname(document), target)
                    self.assertTrue(os.path.exists(self.path(place)), "%s names %s" % (document, target))
            with self.subTest(document=document):
                self.assertNotRegex(text, r"\]\((?:\.\./)?(?:docs|bench|subagent|python|tools|samples)/")

    def test_tools_readme_gives_the_usage_of_help(self):
        # The fault guarded: the README's usage lines had fallen behind
        # --help (zubx-lint's FILE... and --settings forms were missing).
        readme = h.read_file(self.path(DOCDIR + "/tools-README.md"))
        for program in ("zubx-probe", "zubx-lint"):
            with self.subTest(program=program):
                usage = run([self.path("usr/bin/" + program), "--help"])
                section = readme.split("\n## %s\n" % program, 1)[1].split("\n## ", 1)[0]
                shown = [l.strip() for l in section.splitlines() if l.startswith("    %s " % program)]
                if program == "zubx-lint":
                    forms = re.findall(r"(?m)^(?:Usage:)? +(zubx-lint .*)$", usage)
                else:
                    commands = usage.split("\nCommands:\n", 1)[1].split("\n\n", 1)[0]
                    forms = ["zubx-probe " + re.split(r"\s{2,}", l.strip())[0]
                             for l in commands.splitlines() if re.match(r"^  \S", l)]
                self.assertGreater(len(forms), 2)
                missing = [f for f in forms if not any(line.split("  #")[0].strip().startswith(f) for line in shown)]
                self.assertEqual(missing, [], "usage forms of --help not shown in tools-README.md")
                option = r"--[a-z][a-z-]*"
                options = sorted(set(re.findall(option, usage)) - set(re.findall(option, section)))
                self.assertEqual(options, [], "options of --help not in tools-README.md")

    # -- the units

    def _systemd_root(self):
        """The unpacked root made complete enough for systemd-analyze
        --root: the host's units (sysinit.target and the like, snmpd.service)
        bound in beside ours, the drop-in put in place, and each program that
        an Exec line names copied in when the package does not hold it."""
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("systemd-analyze is not installed (scripts/setup.sh installs systemd)")
        host_units = "/usr/lib/systemd/system"
        mount_point = self.path("lib/systemd/system")
        if not os.path.ismount(mount_point):
            os.makedirs(mount_point, exist_ok=True)
            run(["mount", "--bind", "-o", "ro", host_units, mount_point])
        drop_in = self.path("etc/systemd/system/snmpd.service.d/zubx.conf")
        os.makedirs(os.path.dirname(drop_in), exist_ok=True)
        shutil.copyfile(self.path(DROP_IN), drop_in)
        exec_lines = h.read_file(self.path(UNIT)) + h.read_file(drop_in)
        exec_lines += h.read_file(os.path.join(host_units, "snmpd.service"))
        for program in set(re.findall(r"(?m)^Exec\w+=[-+@!:]*(/\S+)", exec_lines)):
            inside = self.path(program.lstrip("/"))
            if not os.path.exists(inside):
                os.makedirs(os.path.dirname(inside), exist_ok=True)
                shutil.copy2(program, inside)
        # Does systemd-analyze work here at all? A unit that cannot be wrong.
        probe = self.path("etc/systemd/system/zubx-probe-unit.service")
        with open(probe, "w") as f:
            f.write("[Service]\nType=oneshot\nExecStart=/usr/bin/zubx-probe --help\n")
        r = subprocess.run([analyze, "verify", "--man=no", "--root=" + self.root, "zubx-probe-unit.service"],
                           capture_output=True, text=True, timeout=60)
        os.unlink(probe)
        if r.returncode != 0:
            self.skipTest("systemd-analyze verify does not work in this container: %s" % (r.stdout + r.stderr))
        return analyze

    def test_unit_files_pass_systemd_analyze_verify(self):
        analyze = self._systemd_root()
        # Documentation= man: pages are looked up among the unpacked ones.
        env = dict(os.environ, MANPATH=self.path("usr/share/man"))
        man = [] if shutil.which("man") else ["--man=no"]
        if man:
            print("\nman is not installed: Documentation= is not checked")
        for unit in ("zubx-subagent@22.service", "snmpd.service"):
            with self.subTest(unit=unit):
                r = subprocess.run([analyze, "verify", "--root=" + self.root] + man + [unit], capture_output=True,
                                   text=True, timeout=60, env=env)
                # An unknown key is only a warning: any output is a finding.
                self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_subagent_unit_runs_sandboxed_as_its_own_user(self):
        text = h.read_file(self.path(UNIT))
        settings = {}
        for line in text.splitlines():
            if "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                settings.setdefault(key, []).append(value)
        for key, value in (("EnvironmentFile", "/etc/zubx/subagent-%i.conf"), ("Restart", "on-failure"),
                           ("User", "zubx"), ("StateDirectory", "zubx"), ("NoNewPrivileges", "yes"),
                           ("ProtectSystem", "strict"), ("ProtectHome", "yes"), ("PrivateTmp", "yes"),
                           ("PrivateDevices", "yes"), ("RestrictAddressFamilies", "AF_INET AF_UNIX AF_NETLINK")):
            with self.subTest(key=key):
                self.assertEqual(settings.get(key), [value])
        analyze = self._systemd_root()
        # Exposure 2.0 or less ("OK" in systemd's scale of 0 to 10).
        r = subprocess.run([analyze, "security", "--offline=yes", "--threshold=20", "--root=" + self.root,
                            "zubx-subagent@22.service"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    # -- the documents agree with the files

    def test_install_page_shows_the_shipped_drop_in(self):
        readme = h.read_file(os.path.join(h.SOURCE, "docs", "install.md"))
        shipped = h.read_file(self.path(DROP_IN))
        self.assertEqual(indented_block(readme, shipped.splitlines()[0]), shipped)
        for key in ("ZUBXDEBG", "ZUBCONF_FILE"):
            self.assertRegex(shipped, r"(?m)^Environment=%s=" % key)
        command = shlex.split([l for l in shipped.splitlines() if l.startswith("ExecStart=/")][0][len("ExecStart="):])
        self.assertNotIn("-LOw", command)
        self.assertIn("-LSnd", command)
        # snmpd takes the options (-H: list the directives and exit); a bad
        # -L option would print "invalid priority" and the usage.
        r = subprocess.run(command + ["-H"], capture_output=True, text=True, timeout=30, env=h.client_env())
        self.assertEqual(r.returncode, 0)
        self.assertNotRegex(r.stdout + r.stderr, r"(?i)invalid|usage:")

    def test_install_page_names_every_program_manual_and_document_shipped(self):
        # The fault guarded: the table of what zubx installs left out
        # zubx-mib and its manual page. Read from the package's own listing,
        # so a program, page or document added later must be named as well.
        page = h.read_file(os.path.join(h.SOURCE, "docs", "install.md"))
        rows = {cells[0].strip(): cells[1] for cells in
                (line.strip("|").split("|", 1) for line in page.splitlines() if line.startswith("| /") or
                 line.startswith("| man pages"))}
        shipped = [p for p, (mode, _) in self.entries["zubx"].items() if not mode.startswith("d")]
        programs = [os.path.basename(p) for p in shipped if p.startswith("usr/bin/")]
        manuals = [re.sub(r"\.(\d)\.gz$", r"(\1)", os.path.basename(p)) for p in shipped
                   if p.startswith("usr/share/man/")]
        documents = [os.path.basename(p) for p in shipped if re.fullmatch(re.escape(DOCDIR) + r"/[^/]+\.md", p)]
        row_of = {"program": [r for r in rows if r.startswith("/usr/bin/")],
                  "manual": ["man pages"], "document": ["/usr/share/doc/zubx/"]}
        self.assertTrue(programs and manuals and documents)
        for kind, names in (("program", programs), ("manual", manuals), ("document", documents)):
            self.assertEqual(len(row_of[kind]), 1, "install.md: one table row for the %ss" % kind)
            row = row_of[kind][0] + " " + rows[row_of[kind][0]]
            for name in names:
                with self.subTest(kind=kind, name=name):
                    self.assertRegex(row, r"(?<![\w-])%s(?![\w-])" % re.escape(name.replace("README.md", "README")),
                                     "docs/install.md does not name the %s %s in its table" % (kind, name))

    # -- the unpacked root at work

    def _install_examples(self):
        """The example definitions at the fixed paths, as the catalogue names them."""
        examples = self.path(DOCDIR + "/examples")
        h.write_file(h.PRIMARY_MIBDEF, h.read_file(os.path.join(examples, "zubobjects.mibdef")))
        catalogue = h.read_file(os.path.join(examples, "zubobjects.conf"))
        for listed in catalogue.splitlines():
            h.write_file(listed, h.read_file(os.path.join(examples, os.path.basename(listed))))
        h.write_file(h.CATALOGUE, catalogue)

    def _snippet(self, uncomment_view=False):
        """The packaged snippet, pointed into the throwaway root."""
        text = h.read_file(self.path(SNIPPET_TEMPLATE)).replace("/usr/lib/", self.path("usr/lib") + "/")
        if uncomment_view:
            text = text.replace("#" + VIEW_LINE, VIEW_LINE)
        return h.write_file(h.scratch_path("zubx.conf"), text)

    def _service_subagent(self):
        """The unpacked reference subagent, started as zubx-subagent@22.service
        starts it from the example instance; its values file a scratch copy
        of the example (the service's lies in /var/lib/zubx)."""
        env = env_file(h.read_file(self.path(INSTANCE)))
        values = h.write_file(h.scratch_path("subagent-22.values"),
                              h.read_file(self.path(DOCDIR + "/examples/" + os.path.basename(env["ZUBX_VALUES"]))))
        env["ZUBX_VALUES"] = values
        argv = exec_start(h.read_file(self.path(UNIT)), env)
        self.assertEqual(argv[0], "/usr/bin/zubx-subagent")
        return h.Process([self.path(argv[0].lstrip("/"))] + argv[1:])

    def test_snmpd_loads_the_installed_module_and_serves_the_examples(self):
        self._install_examples()
        lint = subprocess.run([self.path("usr/bin/zubx-lint")], capture_output=True, text=True, timeout=30)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        with h.Snmpd(module=None, extra_conf="includeFile %s" % self._snippet()) as agent:
            agent.wait_log(h.INIT_LINE)
            maps = agent.maps()
            self.assertIn(self.path(LIBDIR + "/libzubX64.so.1"), maps)
            self.assertIn(self.path(LIBDIR + "/libzubconf64.so.1"), maps)
            with self._service_subagent() as sub:
                sub.wait_output("register")
                oid = h.ENTERPRISE + ".22.1.0"
                h.wait_until(lambda: "INTEGER" in agent.get(oid).out, 10, "a GET answered by the subagent")
                self.assertRegex(agent.get(oid).out, r"^\.?%s = INTEGER: -?\d+$" % re.escape(oid))
            agent.assert_serving()

    def test_view_line_opens_the_arc_to_a_systemonly_community(self):
        # Debian's snmpd.conf: "public" sees the view systemonly only.
        debian_view = ("view systemonly included .1.3.6.1.2.1.1\n"
                       "view systemonly included .1.3.6.1.2.1.25.1\n"
                       "rocommunity limited 127.0.0.1 -V systemonly\n")
        self._install_examples()
        for uncomment in (False, True):
            with self.subTest(view_line_active=uncomment):
                conf = debian_view + "includeFile %s" % self._snippet(uncomment_view=uncomment)
                with h.Snmpd(module=None, extra_conf=conf) as agent, self._service_subagent() as sub:
                    sub.wait_output("register")
                    oid = h.ENTERPRISE + ".22.1.0"
                    h.wait_until(lambda: "INTEGER" in agent.get(oid).out, 10, "a GET answered by the subagent")
                    walked = agent.walk(h.ENTERPRISE, community="limited").varbinds()
                    # Without the view, the walk ends at once ("No Such Object ... at this OID").
                    objects = [o for o, _, _ in walked if o.startswith("." + h.ENTERPRISE + ".")]
                    if uncomment:
                        self.assertIn("." + oid, objects)
                    else:
                        self.assertEqual(objects, [])
                    self.assertTrue(agent.get(h.SYS_UPTIME, community="limited").ok)
                    agent.assert_serving()

    def test_readme_write_community_lets_a_set_through(self):
        # The fault guarded: on Debian's read-only configuration a SET
        # failed with noAccess or Timeout, and nothing said which line it
        # needs. The README's line is used as written.
        readme = h.read_file(os.path.join(h.SOURCE, "README.md"))
        line = re.search(r"(?m)^ +(rwcommunity \S+ 127\.0\.0\.1 \.1\.3\.6\.1\.4\.1\.749)$", readme).group(1)
        community = line.split()[1]
        debian = ("view systemonly included .1.3.6.1.2.1.1\n"
                  "rocommunity limited 127.0.0.1 -V systemonly\n")
        self._install_examples()
        oid = h.ENTERPRISE + ".22.8.0"
        for with_line in (False, True):
            with self.subTest(write_line=with_line):
                conf = debian + (line + "\n" if with_line else "") + "includeFile %s" % self._snippet()
                with h.Snmpd(module=None, extra_conf=conf) as agent, self._service_subagent() as sub:
                    sub.wait_output("register")
                    h.wait_until(lambda: "INTEGER" in agent.get(oid).out, 10, "a GET answered by the subagent")
                    self.assertIn("noAccess", agent.set(oid, "i", "5", community="limited").err)
                    answer = agent.set(oid, "i", "5", community=community)
                    if with_line:
                        self.assertEqual((answer.rc, answer.out.strip()), (0, ".%s = INTEGER: 5" % oid))
                    else:
                        self.assertIn("Timeout", answer.err)
                    agent.assert_serving()

    def test_debug_log_survives_a_reload_as_debian_snmp(self):
        # Debian's snmpd loads the module as root and reloads it (SIGHUP) as
        # Debian-snmp. The fault guarded: a log file that root created is
        # root's alone, so the reload could not reopen it and debugging was
        # switched off. The packaged tmpfiles entry makes one both can write.
        if subprocess.run(["getent", "passwd", SNMPD_USER], capture_output=True).returncode != 0:
            self.skipTest("no user %s (snmpd's package makes it)" % SNMPD_USER)
        self._install_examples()

        def packaged():
            run(["systemd-tmpfiles", "--create", self.path(TMPFILES)])
            st = os.stat(h.DEBUG_LOG)
            self.assertEqual((st.st_uid, oct(st.st_mode & 0o777)), (0, "0o660"))

        def bare_directory():
            h.make_dir(h.DEBUG_LOG_DIR)

        for setup, reload_can_write in ((packaged, True), (bare_directory, False)):
            with self.subTest(setup=setup.__name__):
                h.remove_tree(h.DEBUG_LOG_DIR)
                setup()
                agent = h.Snmpd(module=None, extra_conf="includeFile %s" % self._snippet(), debug=16,
                                snmpd_args=["-u", SNMPD_USER, "-g", SNMPD_USER])
                # snmpd reopens its own log and writes its state as that user too.
                for path in (agent.log_path, os.path.join(agent.dir, "persist")):
                    if not os.path.exists(path):
                        open(path, "w").close()
                    shutil.chown(path, SNMPD_USER, SNMPD_USER)
                with agent:
                    agent.wait_log(h.INIT_LINE)
                    self.assertEqual(agent.count_log(CANNOT_WRITE), 0)
                    with open(h.DEBUG_LOG, "a") as f:
                        f.write("written before the reload\n")
                    agent.sighup()
                    log = h.read_file(h.DEBUG_LOG)
                    if reload_can_write:
                        self.assertEqual(agent.count_log(CANNOT_WRITE), 0)
                        # Emptied and written again by the reloaded module.
                        self.assertNotIn("written before the reload", log)
                        self.assertNotEqual(log, "")
                    else:
                        self.assertEqual(agent.count_log(CANNOT_WRITE), 1)
                    agent.assert_serving()

    def test_postinst_makes_the_log_directory_with_or_without_snmpd(self):
        # dpkg may configure zubx before snmpd has made its group
        # (--force-depends, an unpacked root): postinst must still succeed,
        # and it must be safe to run twice. Only the commands that would
        # touch the host (adduser, install, systemctl) are stand-ins; the log
        # directory is made for real, on this namespace's /var/log.
        postinst = h.scratch_path("control-postinst")
        run(["dpkg-deb", "-e", self.debs["zubx"], postinst])
        script = os.path.join(postinst, "postinst")
        cases = (
            # (name, snmpd's group exists, systemd-tmpfiles available, group of the directory)
            ("tmpfiles", True, True, SNMPD_USER),
            ("by hand", True, False, SNMPD_USER),
            ("no snmpd yet", False, True, "root"),
        )
        for name, group_exists, tmpfiles, dir_group in cases:
            with self.subTest(case=name):
                h.remove_tree(h.DEBUG_LOG_DIR)
                bin_dir = h.make_dir(h.scratch_path("bin"))
                calls = os.path.join(bin_dir, "calls")
                stubs = {
                    "adduser": 'echo "adduser $*" >> %s' % calls,
                    "install": 'echo "install $*" >> %s' % calls,
                    "systemctl": 'echo "systemctl $*" >> %s' % calls,
                    "deb-systemd-invoke": 'echo "deb-systemd-invoke $*" >> %s' % calls,
                    "getent": ('case "$1 $2" in "group %s") exit %d;; "passwd zubx") exit 2;; esac\n'
                               'exec /usr/bin/getent "$@"' % (SNMPD_USER, 0 if group_exists else 2)),
                }
                if tmpfiles:
                    stubs["systemd-tmpfiles"] = 'exec /usr/bin/systemd-tmpfiles --create %s' % self.path(TMPFILES)
                for stub, body in stubs.items():
                    h.write_file(os.path.join(bin_dir, stub), "#!/bin/sh\n" + body + "\n", mode=0o755)
                for tool in ("mkdir", "chown", "chmod", "cp", "mv", "dirname"):
                    os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
                # The snippet goes below DPKG_ROOT, never into the host's /etc.
                dpkg_root = h.make_dir(h.scratch_path("dpkg-root"))
                template = os.path.join(dpkg_root, SNIPPET_TEMPLATE)
                os.makedirs(os.path.dirname(template))
                shutil.copyfile(self.path(SNIPPET_TEMPLATE), template)
                for attempt in (1, 2):
                    r = subprocess.run(["/bin/sh", script, "configure", ""], capture_output=True, text=True,
                                       timeout=60, env={"PATH": bin_dir, "DPKG_ROOT": dpkg_root})
                    self.assertEqual(r.returncode, 0, "run %d: %s%s" % (attempt, r.stdout, r.stderr))
                st = os.stat(h.DEBUG_LOG_DIR)
                self.assertEqual((st.st_uid, grp.getgrgid(st.st_gid).gr_name, oct(st.st_mode & 0o777)),
                                 (0, dir_group, "0o750"))
                if group_exists:
                    st = os.stat(h.DEBUG_LOG)
                    self.assertEqual((st.st_uid, grp.getgrgid(st.st_gid).gr_name, oct(st.st_mode & 0o777)),
                                     (0, SNMPD_USER, "0o660"))
                self.assertIn("adduser --system --group", h.read_file(calls))

    def test_remove_leaves_snmpd_starting_cleanly_and_purge_removes_everything(self):
        # The fault guarded: the snippet was a conffile, which dpkg leaves in
        # place at a remove, so snmpd went on loading the removed module and
        # logged a dlopen error at every start. dpkg's steps are played
        # below DPKG_ROOT: unpack, postinst, then at a remove prerm, the
        # package's files deleted, postrm; the commands that would touch
        # the host (adduser, install, systemctl, systemd-tmpfiles) are
        # stand-ins, and snmpd reads the root's snmpd.conf.d.
        deb = self.debs["zubx"]
        control = h.scratch_path("control-remove")
        run(["dpkg-deb", "-e", deb, control])
        root = h.make_dir(h.scratch_path("remove-root"))
        bin_dir = h.make_dir(h.scratch_path("remove-bin"))
        for stub in ("adduser", "install", "systemctl", "deb-systemd-invoke", "systemd-tmpfiles"):
            h.write_file(os.path.join(bin_dir, stub), "#!/bin/sh\nexit 0\n", mode=0o755)
        h.write_file(os.path.join(bin_dir, "getent"), "#!/bin/sh\nexit 2\n", mode=0o755)
        for tool in ("mkdir", "chown", "chmod", "cp", "mv", "rm", "rmdir", "dirname", "readlink"):
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        shipped = sorted(p for p, (mode, _) in self.entries["zubx"].items() if not mode.startswith("d"))
        conf_dir = os.path.join(root, "etc/snmp/snmpd.conf.d")
        snippet = os.path.join(root, SNIPPET)

        def script(name, *args):
            r = subprocess.run(["/bin/sh", os.path.join(control, name)] + list(args), capture_output=True,
                               text=True, timeout=60, env={"PATH": bin_dir, "DPKG_ROOT": root})
            self.assertEqual(r.returncode, 0, "%s %s: %s%s" % (name, " ".join(args), r.stdout, r.stderr))
            return r.stdout + r.stderr

        def install(previous):
            run(["dpkg-deb", "-x", deb, root])
            script("postinst", "configure", previous)

        def remove():
            script("prerm", "remove")
            for path in shipped:
                os.unlink(os.path.join(root, path))
            script("postrm", "remove")

        def snmpd_log():
            with h.Snmpd(module=None, extra_conf="includeDir %s" % conf_dir) as agent:
                agent.assert_serving()
                return agent.log()

        install("")
        self.assertEqual(h.read_file(snippet), h.read_file(self.path(SNIPPET_TEMPLATE)))
        # The operator's edit, which must outlive a remove.
        h.write_file(snippet, h.read_file(snippet).replace("#" + VIEW_LINE, VIEW_LINE))
        # Witness that snmpd reads the root's snippet: the dlmod line is tried.
        self.assertIn("dlmod: dlmod_load_module zubX: ", snmpd_log())

        remove()
        self.assertEqual(sorted(os.listdir(conf_dir)), ["zubx.conf.removed"])
        log = snmpd_log()
        self.assertNotIn("dlmod_load_module zubX", log)
        self.assertNotIn("dlopen", log)

        install("1.0.0-1")  # dpkg gives the version whose configuration stayed
        self.assertEqual(sorted(os.listdir(conf_dir)), ["zubx.conf"])
        self.assertIn("\n" + VIEW_LINE + "\n", h.read_file(snippet))

        # A purge is a remove, then postrm purge; what else the package
        # made below the root goes too.
        h.write_file(os.path.join(root, "var/log/orel-snmp-agents/zubX.log"), "")
        h.write_file(os.path.join(root, "var/lib/zubx/subagent-22.values"), "")
        remove()
        script("postrm", "purge")
        left = [os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root) for f in files]
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists(os.path.join(root, "var/log/orel-snmp-agents")))
        self.assertFalse(os.path.exists(os.path.join(root, "var/lib/zubx")))

    def test_purge_removes_what_the_package_made_and_keeps_the_administrators_files(self):
        # The fault guarded: a purge left /etc/zubx, /etc/zubconf and
        # /opt/norvel behind, unmentioned. The package makes none of them:
        # what the administrator wrote there must outlive the purge, named,
        # while empty directories below /etc and the links that enabled
        # instances of the removed unit go. The user zubx stays (policy).
        deb = self.debs["zubx"]
        control = h.scratch_path("control-purge")
        run(["dpkg-deb", "-e", deb, control])
        bin_dir = h.make_dir(h.scratch_path("purge-bin"))
        for tool in ("rm", "rmdir", "dirname", "readlink"):
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        wants = "etc/systemd/system/multi-user.target.wants/"
        package_made = ["var/log/orel-snmp-agents/zubX.log", "var/lib/zubx/subagent-22.values",
                        SNIPPET + ".removed"]
        package_links = {wants + "zubx-subagent@22.service": "/" + UNIT}
        administrators = {
            "etc/zubx/subagent-22.conf": "ZUBX_SUBMIB=22\n",
            "etc/zubconf/zubconf.conf": "zubXPeerUsers zubx:20-29\n",
            "opt/norvel/zubobjects.conf": "/opt/norvel/zubdemo23.conf\n",
            "opt/norvel/marrow/etc/zubobjects.mibdef": "x 22.1 INTEGER read-write\n",
            "etc/systemd/system/snmpd.service.d/zubx.conf": "[Service]\n",
            "etc/systemd/system/zubx-subagent@.service": "[Service]\n",  # a unit of their own
        }
        own_links = {wants + "zubx-subagent@23.service": "/etc/systemd/system/zubx-subagent@.service",
                     wants + "other.service": "/usr/lib/systemd/system/other.service"}
        cases = (
            # (name, the administrator's files, empty directories, directories left, the note)
            ("files of the administrator", administrators, [], {"etc/zubx", "etc/zubconf", "opt/norvel"},
             "/etc/zubx /etc/zubconf /opt/norvel /etc/systemd/system/snmpd.service.d/zubx.conf"),
            ("empty directories only", {}, ["etc/zubx", "etc/zubconf", "opt/norvel/marrow/etc"], {"opt/norvel"},
             "/opt/norvel"),
            ("nothing of the administrator", {}, [], set(), None),
        )
        for name, files, empty_dirs, dirs_left, named in cases:
            with self.subTest(case=name):
                root = h.make_dir(h.scratch_path("purge-root"))
                for path in package_made:
                    h.write_file(os.path.join(root, path), "")
                for path, text in files.items():
                    h.write_file(os.path.join(root, path), text)
                for path in empty_dirs:
                    os.makedirs(os.path.join(root, path))
                links = dict(package_links, **(own_links if files else {}))
                for link, target in links.items():
                    os.makedirs(os.path.dirname(os.path.join(root, link)), exist_ok=True)
                    os.symlink(target, os.path.join(root, link))
                r = subprocess.run(["/bin/sh", os.path.join(control, "postrm"), "purge"], capture_output=True,
                                   text=True, timeout=60, env={"PATH": bin_dir, "DPKG_ROOT": root})
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                left = {os.path.relpath(os.path.join(d, f), root): h.read_file(os.path.join(d, f))
                        for d, _, names in os.walk(root) for f in names if not os.path.islink(os.path.join(d, f))}
                self.assertEqual(left, files)
                left_links = sorted(os.path.relpath(os.path.join(d, f), root) for d, dirs, names in os.walk(root)
                                    for f in names + dirs if os.path.islink(os.path.join(d, f)))
                self.assertEqual(left_links, sorted(own_links) if files else [])
                for path in ("etc/zubx", "etc/zubconf", "opt/norvel", "var/log/orel-snmp-agents", "var/lib/zubx"):
                    self.assertEqual(os.path.isdir(os.path.join(root, path)), path in dirs_left, path)
                if "opt/norvel/marrow/etc" in empty_dirs:
                    self.assertTrue(os.path.isdir(os.path.join(root, "opt/norvel/marrow/etc")))
                if named:
                    self.assertEqual(r.stderr, "zubx: purge kept the administrator's own files in: %s\n" % named)
                else:
                    self.assertEqual(r.stderr, "")
                h.remove_tree(root)

    def test_python_package_serves_from_the_unpacked_root(self):
        # -S: Debian's own dist-packages stay out, so only the root's
        # package can be found.
        env = dict(os.environ, PYTHONPATH=self.path("usr/lib/python3/dist-packages"))
        python = h.write_file(h.scratch_path("python3-S"), '#!/bin/sh\nexec %s -S "$@"\n' % DEBIAN_PYTHON, mode=0o755)
        found = serve_installed_python_example(self, python, env)
        self.assertEqual(found, self.path(PYTHON_DIR + "/subagent.py"))

    # -- the -dev package

    def test_dev_package_builds_the_readme_example(self):
        readme = h.read_file(os.path.join(h.SOURCE, "subagent", "README.md"))
        programs = re.findall(r"```cpp\n(.*?)```", readme, re.S)
        self.assertEqual(len(programs), 1, "one example program in subagent/README.md")
        compile_lines = re.findall(r"(?m)^g\+\+ .*pkg-config --cflags --libs zubx-subagent.*$", readme)
        self.assertEqual(len(compile_lines), 1, "one compile line in subagent/README.md")
        source_name = re.search(r"\s(\S+\.cpp)\b", compile_lines[0]).group(1)
        program = re.search(r"-o (\S+)", compile_lines[0]).group(1)
        work = h.make_dir(h.scratch_path("example"))
        h.write_file(os.path.join(work, source_name), programs[0])
        # pkg-config as an installed system would answer it, from the unpacked root.
        env = dict(os.environ, PKG_CONFIG_SYSROOT_DIR=self.root,
                   PKG_CONFIG_LIBDIR=self.path(LIBDIR + "/pkgconfig"))
        command = compile_lines[0]
        if _sanitized_build():
            # A package made from the sanitizer build holds an instrumented
            # library, which links only with the sanitizer runtimes.
            command += " -fsanitize=address,undefined"
        run(["sh", "-c", command], cwd=work, env=env)
        cflags = run(["pkg-config", "--cflags", "zubx-subagent"], env=env).split()
        self.assertIn("-std=c++20", cflags)
        # Each header compiles on its own from the installed tree, and, as
        # the README says, with C++17 as well.
        for header in DEV_HEADERS:
            for std in ("-std=c++20", "-std=c++17"):
                with self.subTest(header=header, std=std):
                    run(["g++", "-fsyntax-only", "-Wall", "-Wextra", "-x", "c++", "-"] + cflags + [std],
                        input='#include "%s"\n' % header)

        # The example serves its object: asked over the link by the unpacked
        # probe, from the module's port (no snmpd holds it here), as it
        # answers nobody else.
        with h.Process([os.path.join(work, program)]) as example:
            port = example.wait_output(re.compile(r"^register .* port=(\d+) ", re.M)).group(1)
            oid = h.ENTERPRISE + ".24.1.0"
            probe = [self.path("usr/bin/zubx-probe"), "--as-module"]
            if h.root_mode():
                # A subagent built on the installed library: another user's
                # SET from any port is turned away by the kernel (the
                # subagent's socket hears the module's port only), and one
                # from the module's port is refused by the subagent.
                nobody = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "--"]
                stranger = subprocess.run(nobody + [self.path("usr/bin/zubx-probe"), "--timeout-ms", "300", "set",
                                                    port, oid, "c", "5"], capture_output=True, text=True, timeout=60)
                self.assertEqual((stranger.returncode, stranger.stderr), (
                    1, "zubx-probe: nothing listens on 127.0.0.1:%s: Connection refused (errno=111); a subagent "
                       "hears only the module's port (see --as-module)\n" % port))
                why = ": a socket of uid 65534, not a module user"
                line = re.compile(r"^refused: REQUEST from 127\.0\.0\.1:\d+%s( \(\d+ more refused\))?$"
                                  % re.escape(why), re.M)
                example.repeat_until_output(lambda: subprocess.run(
                    nobody + [self.path("usr/bin/zubx-probe"), "--as-module", "--timeout-ms", "300", "set", port,
                              oid, "c", "5"], capture_output=True, timeout=60), line)
            out = run(probe + ["get", port, oid])
            self.assertEqual(out.strip(), "%s = Counter32: 1" % oid)
            out = run(probe + ["walk", port, h.ENTERPRISE + ".24"])
            self.assertEqual(out.strip(), "%s = Counter32: 2" % oid)


HELLO_DEFINITIONS = ("hello1 30.1 DisplayString read-only\n"
                     "hello2 30.2 INTEGER read-write\n")


def serve_installed_python_example(test, python, env):
    """python/README.md's example, without its line for a source tree, run
    by `python` with `env`: its `zubx` must come from the installation, and
    its object reach snmpget through the module."""
    where = subprocess.run([python, "-c", "import zubx.subagent, zubx.link; print(zubx.subagent.__file__)"],
                           capture_output=True, text=True, timeout=60, env=env, cwd="/")
    test.assertEqual(where.returncode, 0, where.stderr)
    readme = h.read_file(os.path.join(h.SOURCE, "python", "README.md"))
    example = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
    example = "".join(l for l in example.splitlines(True) if not l.startswith("sys.path.insert"))
    script = h.write_file(h.scratch_path("hello_installed.py"), example)
    h.write_file(h.PRIMARY_MIBDEF, HELLO_DEFINITIONS)
    h.remove_file(h.CATALOGUE)
    process_env = dict(env)
    process_env.setdefault("PYTHONPATH", None)  # h.Process: None removes it from its environment
    with h.Snmpd() as agent, h.Process([python, script, "30", str(h.BASE_PORT + 1)], env=process_env) as sub:
        agent.wait_log(re.compile(r"^zubX: subMIB 30 will be sent on port %d to hello-python$" % (h.BASE_PORT + 1),
                                  re.M))
        oid = h.ENTERPRISE + ".30.1.0"
        test.assertEqual(agent.get(oid).out.strip(), '.%s = STRING: "hello from Python"' % oid, sub.output())
        agent.assert_serving()
    return where.stdout.strip()


class PythonInstalled(unittest.TestCase):
    """The Python package installed as its users install it."""

    def test_pip_installs_it_into_a_venv_offline(self):
        # Debian's python3 and setuptools (python3-venv, python3-setuptools),
        # no index: what pip needs to build is on the machine. A copy of
        # python/ is built, so the source tree stays clean.
        if subprocess.run([DEBIAN_PYTHON, "-c", "import ensurepip, setuptools, wheel"], capture_output=True).returncode:
            self.skipTest("python3-venv, -setuptools or -wheel is not installed (scripts/setup.sh installs them)")
        source = h.scratch_path("python-source")
        shutil.copytree(os.path.join(h.SOURCE, "python"), source,
                        ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
        venv = h.scratch_path("venv")
        run([DEBIAN_PYTHON, "-m", "venv", "--system-site-packages", venv])
        pip_env = {k: v for k, v in os.environ.items() if not k.startswith("PIP_")}
        run([os.path.join(venv, "bin", "pip"), "install", "--no-build-isolation", "--no-index", source],
            env=pip_env, timeout=240)
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        found = serve_installed_python_example(self, os.path.join(venv, "bin", "python"), env)
        self.assertTrue(found.startswith(venv + "/lib/"), found)
        version = run([os.path.join(venv, "bin", "python"), "-c",
                       "import importlib.metadata as m; print(m.version('zubx'))"]).strip()
        cache = h.read_file(os.path.join(h.BUILD, "CMakeCache.txt"))
        self.assertEqual(version, re.search(r"(?m)^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache).group(1))


def _sanitized_build():
    """Was the build tree configured with -DZUBX_SANITIZE=ON?"""
    cache = h.read_file(os.path.join(h.BUILD, "CMakeCache.txt"))
    return re.search(r"(?m)^ZUBX_SANITIZE:BOOL=(ON|TRUE|1|YES)$", cache) is not None


if __name__ == "__main__":
    unittest.main()
