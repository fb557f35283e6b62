#!/usr/bin/env python3
"""Lists the names that two source files of one folder both define at namespace scope.

A test folder compiles as a unity build: several of its files are included into
one translation unit. There a static function, an anonymous-namespace type or a
macro of one file is visible to the files after it: a name defined twice fails
to compile, or worse, two overloads of one name meet and a call silently takes
the other file's. So no two files of such a folder may share a name at namespace
scope, whatever its signature.

    tools/shared_local_names.py FILE|DIR...   prints each name that two of the files
                                              (a folder: its .cpp files) share, with
                                              their lines; exits 1 when there is one.

Reads the definitions with universal-ctags.
"""
import collections
import json
import pathlib
import re
import subprocess
import sys

KINDS = {"function", "variable", "class", "struct", "union", "enum", "enumerator", "typedef", "alias", "macro", "name"}
# A header's declarations count too: a file that does not include the header
# must not define one of its names.
HEADER_KINDS = KINDS | {"prototype", "externvar"}
# The test macros read as functions to ctags; the names they make come from their arguments.
IGNORED = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P", "TYPED_TEST_SUITE", "INSTANTIATE_TEST_SUITE_P",
           "REGISTER_TYPED_TEST_SUITE_P", "GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST"}
ANON = re.compile(r"^__anon\w+$")
USING = re.compile(r"using\s+(?:typename\s+)?(?:::)?([\w:]+)\s*;")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
TESTS = pathlib.Path(__file__).resolve().parent.parent / "tests"


def named(scope):
    return "::".join(p for p in scope.split("::") if p and not ANON.match(p))


def definitions(path):
    """(qualified name, site) of everything the file defines at namespace scope: the site is its line, or
    for a name a using-declaration brings in, the entity it names (two files may bring in the same one)."""
    out = subprocess.run(["ctags", "--output-format=json", "--fields=+KZspn", "--kinds-C++=+pxN-m", "-o", "-",
                          str(path)], check=True, capture_output=True, text=True).stdout
    tags = [json.loads(line) for line in out.splitlines()]
    tags = [t for t in tags if t.get("_type") == "tag"]
    scoped_enums = {t["name"] for t in tags if t["kind"] == "enum" and re.search(r"\benum\s+(class|struct)\b",
                                                                             t.get("pattern", ""))}
    kinds = KINDS if path.suffix == ".cpp" else HEADER_KINDS
    for tag in tags:
        name, scope, scope_kind = tag["name"], tag.get("scope", ""), tag.get("scopeKind", "")
        if tag["kind"] not in kinds or name in IGNORED or name.startswith("__anon"):
            continue
        if scope_kind == "enum" and tag["kind"] == "enumerator":
            # An unscoped enum's enumerators live in the enum's namespace.
            enum_scope, _, enum = scope.rpartition("::")
            if enum in scoped_enums:
                continue
            scope = enum_scope
        elif scope and scope_kind != "namespace":
            continue
        scope = named(scope)
        site = tag["line"]
        if tag["kind"] == "name":
            used = USING.search(tag.get("pattern", ""))
            site = f"using {used.group(1)}" if used else site
        yield (f"{scope}::{name}" if scope else name), site


def local_headers(path, found=None):
    """The test headers the file includes, directly or through another."""
    found = set() if found is None else found
    for include in INCLUDE.findall(path.read_text()):
        for base in (path.parent, TESTS):
            header = (base / include).resolve()
            if header.is_file() and TESTS in header.parents:
                if header not in found:
                    found.add(header)
                    local_headers(header, found)
                break
    return found


def main(args):
    files = []
    for arg in map(pathlib.Path, args):
        files += sorted(arg.glob("*.cpp")) if arg.is_dir() else [arg]
    header_names = {}
    sites = collections.defaultdict(set)
    for path in files:
        headers = local_headers(path)
        own = set()
        for header in headers:
            if header not in header_names:
                header_names[header] = dict(definitions(header))
            for name, site in header_names[header].items():
                sites[name].add(site if isinstance(site, str) else f"{header.relative_to(TESTS.parent)}:{site}")
                own.add(name)
        for name, site in dict(definitions(path)).items():
            if name not in own:  # else it defines what one of its headers declares
                sites[name].add(site if isinstance(site, str) else f"{path}:{site}")
    shared = {name: places for name, places in sites.items() if len(places) > 1}
    for name, places in sorted(shared.items()):
        print(f"{name}: {' '.join(sorted(places))}")
    return 1 if shared else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
