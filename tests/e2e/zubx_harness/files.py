"""Files under the private /opt and /var/log: writing, removing, scratch paths,
and the sample definitions and values of samples/."""

import os
import re
import shutil

from .namespaces import _check_inside, _under
from .paths import CATALOGUE, ENTERPRISE, PRIMARY_MIBDEF, SCRATCH, SOURCE, _PRIVATE_ROOTS


def _private(path):
    path = os.path.abspath(path)
    _check_inside()
    if not any(_under(path, root) for root in _PRIVATE_ROOTS):
        raise ValueError("%s is outside the private /opt and /var/log mounts" % path)
    return path


def write_file(path, text, mode=None):
    """Writes `text` (str or bytes) at `path` under the private /opt or
    /var/log, creating parent directories; returns the path."""
    path = _private(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = text.encode() if isinstance(text, str) else text
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)
    return path


def make_dir(path):
    path = _private(path)
    os.makedirs(path, exist_ok=True)
    return path


def remove_file(path):
    """Removes a file or symlink (not following it); absent is fine."""
    path = _private(path)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def remove_tree(path):
    """Removes a directory and everything in it; absent is fine."""
    path = _private(path)
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        remove_file(path)


def read_file(path):
    with open(path, "rb") as f:
        return f.read().decode(errors="replace")


_counter = [0]


def scratch_path(name):
    """A fresh path in the scratch directory, unique within this run."""
    _check_inside()
    _counter[0] += 1
    return os.path.join(SCRATCH, "%03d-%s" % (_counter[0], name))


def companion_path(path):
    """The notifications file beside a definition file, as zubx-mib and
    zubx-lint find it: the last extension replaced by .notifications."""
    head, name = os.path.split(path)
    stem = name.rsplit(".", 1)[0] if "." in name[1:] else name
    return os.path.join(head, stem + ".notifications")


def install_samples(mibdef=PRIMARY_MIBDEF, catalogue=CATALOGUE):
    """Installs the sample definition files from samples/ at the fixed
    paths, and each file the sample catalogue lists under /opt at the path it
    names (taken from samples/ by its base name), each with its companion
    notifications file where samples/ has one. Returns the paths written."""
    samples = os.path.join(SOURCE, "samples")
    written = []

    def install(src, dest):
        written.append(write_file(dest, read_file(src)))
        if os.path.isfile(companion_path(src)):
            written.append(write_file(companion_path(dest), read_file(companion_path(src))))

    for name in sorted(os.listdir(samples)):
        src = os.path.join(samples, name)
        if name.endswith(".mibdef"):
            install(src, mibdef)
        elif name == "zubobjects.conf":
            lines = read_file(src).splitlines(True)
            for line in lines:
                listed = line.rstrip("\n")
                if listed and _under(listed, "/opt"):
                    local = os.path.join(samples, os.path.basename(listed))
                    if os.path.isfile(local):
                        install(local, listed)
            written.append(write_file(catalogue, "".join(lines)))
    return written


def sample_values():
    """[(subMIB, text)] of the sample values files samples/subagent-<N>.values,
    by subMIB."""
    samples = os.path.join(SOURCE, "samples")
    found = []
    for name in os.listdir(samples):
        m = re.fullmatch(r"subagent-(\d+)\.values", name)
        if m:
            found.append((int(m.group(1)), read_file(os.path.join(samples, name))))
    return sorted(found)


def sample_definitions():
    """[(OID below the arc, type word, writable)] of the sample definition
    files (mibdef and conf lines), in file order."""
    samples = os.path.join(SOURCE, "samples")
    defs = []
    for name in sorted(os.listdir(samples)):
        path = os.path.join(samples, name)
        if name.endswith(".mibdef"):
            fields, oid_at, access = 4, 1, "read-write"
        elif name.endswith(".conf") and name != os.path.basename(CATALOGUE):
            fields, oid_at, access = 3, 0, "readwrite"
        else:
            continue
        for line in read_file(path).splitlines():
            parts = line.split(" ")
            parts = [p for p in parts if p]
            if len(parts) >= fields:
                oid = parts[oid_at]
                if oid.startswith(ENTERPRISE + "."):
                    oid = oid[len(ENTERPRISE) + 1:]
                defs.append((oid, parts[oid_at + 1], parts[oid_at + 2].lower() == access))
    return defs
