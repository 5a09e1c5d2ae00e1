"""Builds the kp2 extension from the library sources next to this directory.

The module compiles the library in, so the installed package needs no shared
library. Only the interpreter's headers, a C++20 compiler and setuptools are
needed to build it.
"""

import os
import sys
from pathlib import Path

from setuptools import Extension, setup

HERE = Path(__file__).resolve().parent
LIB = HERE.parent / "lib"


def relative(path):
    return os.path.relpath(path, HERE)


def library_sources():
    if not (LIB / "kplib.h").is_file():
        sys.exit(
            "kp2: the library sources were not found in {} (the package is built from "
            "the python/ directory of a kp2 checkout, which has lib/ beside it)".format(LIB)
        )
    return sorted(relative(p) for p in LIB.rglob("*.cpp"))


def module_sources():
    return sorted(relative(p) for p in (HERE / "src").glob("*.cpp"))


def headers():
    return sorted(relative(p) for p in list(LIB.rglob("*.h")) + list((HERE / "src").glob("*.h")))


EXPORTS = HERE / "src" / "exports.map"

extension = Extension(
    "kp2._kp2",
    sources=module_sources() + library_sources(),
    depends=headers() + [relative(EXPORTS)],
    include_dirs=[relative(LIB), relative(HERE / "src")],
    language="c++",
    extra_compile_args=["-std=c++20", "-O2", "-fvisibility=hidden", "-fvisibility-inlines-hidden",
                        "-pthread"],
    # Only the module's entry point is exported; the library's own names stay inside.
    extra_link_args=["-pthread", "-Wl,--version-script=" + relative(EXPORTS)],
)

def version():
    namespace = {}
    exec((HERE / "kp2" / "_version.py").read_text(), namespace)
    return namespace["__version__"]


setup(version=version(), packages=["kp2"], ext_modules=[extension])
