"""Build backend of the kp2 package: compiles the extension and writes the wheel.

It needs nothing but the interpreter, its headers and a C++20 compiler, so
that `pip install ./python` works offline with any interpreter, build
isolation included: no setuptools or wheel package has to be fetched.
"""

import base64
import concurrent.futures
import hashlib
import os
import shlex
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent
NAME = "kp2"


def _version():
    namespace = {}
    exec((HERE / NAME / "_version.py").read_text(), namespace)
    return namespace["__version__"]


def _library_dir():
    """lib/ beside this directory in a checkout, or inside it in a source archive."""
    for candidate in (HERE.parent / "lib", HERE / "lib"):
        if (candidate / "kplib.h").is_file():
            return candidate
    raise RuntimeError(
        "kp2: the library sources (lib/kplib.h) were not found next to {}; build the "
        "package from the python/ directory of a kp2 checkout".format(HERE))


def _compiler():
    return shlex.split(os.environ.get("CXX") or sysconfig.get_config_var("CXX") or "c++")


def _compile_flags(lib):
    return [
        "-std=c++20", "-O2", "-DNDEBUG", "-fPIC", "-pthread",
        # Only the module's entry point is visible; the library's names stay inside.
        "-fvisibility=hidden", "-fvisibility-inlines-hidden",
        "-I" + str(lib), "-I" + str(HERE / "src"),
        "-I" + sysconfig.get_paths()["include"],
        "-I" + sysconfig.get_paths()["platinclude"],
    ]


def _run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            universal_newlines=True)
    if result.returncode != 0:
        raise RuntimeError("kp2: command failed:\n{}\n{}".format(" ".join(command), result.stdout))


def _build_extension(out_dir):
    """Compiles the module with the library in it; returns the module's path."""
    lib = _library_dir()
    sources = sorted((HERE / "src").glob("*.cpp")) + sorted(lib.rglob("*.cpp"))
    compiler = _compiler()
    flags = _compile_flags(lib)
    objects = [out_dir / "obj{}.o".format(i) for i in range(len(sources))]
    jobs = min(8, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(lambda pair: _run(compiler + flags + ["-c", str(pair[0]), "-o", str(pair[1])]),
                      zip(sources, objects)))
    module = out_dir / ("_kp2" + sysconfig.get_config_var("EXT_SUFFIX"))
    _run(compiler + ["-shared", "-pthread",
                     "-Wl,--version-script=" + str(HERE / "src" / "exports.map")]
         + [str(o) for o in objects] + ["-o", str(module)])
    return module


def _wheel_tag():
    impl = "cp{}{}".format(*sys.version_info[:2])
    abi = "cp{}{}{}".format(sys.version_info[0], sys.version_info[1], getattr(sys, "abiflags", ""))
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "{}-{}-{}".format(impl, abi, platform)


def _metadata():
    readme = (HERE / "README.md").read_text()
    return ("Metadata-Version: 2.1\nName: {}\nVersion: {}\n"
            "Summary: Lossless block-sorting compression, shaped like the standard library's "
            "compression modules\nRequires-Python: >=3.8\n"
            "Description-Content-Type: text/markdown\n\n{}").format(NAME, _version(), readme)


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "{},sha256={},{}".format(name, digest, len(data))


def _write_wheel(path, files):
    """files: (name in the archive, bytes); adds the dist-info records."""
    dist_info = "{}-{}.dist-info".format(NAME, _version())
    files = list(files) + [
        (dist_info + "/METADATA", _metadata().encode()),
        (dist_info + "/WHEEL", "Wheel-Version: 1.0\nGenerator: kp2_build\nRoot-Is-Purelib: false\n"
         "Tag: {}\n".format(_wheel_tag()).encode()),
        (dist_info + "/top_level.txt", (NAME + "\n").encode()),
    ]
    record = [_record_line(name, data) for name, data in files] + [dist_info + "/RECORD,,"]
    files.append((dist_info + "/RECORD", ("\n".join(record) + "\n").encode()))
    with zipfile.ZipFile(str(path), "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files:
            archive.writestr(name, data)


# The hooks pip calls.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with tempfile.TemporaryDirectory() as tmp:
        module = _build_extension(Path(tmp))
        files = [(NAME + "/" + p.name, p.read_bytes()) for p in sorted((HERE / NAME).glob("*.py"))]
        files.append((NAME + "/" + module.name, module.read_bytes()))
        name = "{}-{}-{}.whl".format(NAME, _version(), _wheel_tag())
        _write_wheel(Path(wheel_directory) / name, files)
    return name


def build_sdist(sdist_directory, config_settings=None):
    """A source archive with the library sources inside it, under lib/."""
    base = "{}-{}".format(NAME, _version())
    name = base + ".tar.gz"
    lib = _library_dir()
    with tarfile.open(str(Path(sdist_directory) / name), "w:gz") as archive:
        for entry in ("pyproject.toml", "README.md", "build_backend", "src", NAME):
            archive.add(str(HERE / entry), base + "/" + entry,
                        filter=lambda info: None if "__pycache__" in info.name
                        or info.name.endswith(".so") else info)
        archive.add(str(lib), base + "/lib")
    return name
