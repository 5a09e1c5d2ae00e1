"""The package version: the version of the library it carries."""

__version__ = "1.0.6"
