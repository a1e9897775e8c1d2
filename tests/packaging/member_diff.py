#!/usr/bin/env python3
"""Names the first member in which two builds of a package differ.

    member_diff.py A B

A and B are two Debian packages, two zips, two tars (compressed or not) or two OCI image
layouts (directories, as `buildah push IMAGE oci:DIR` writes them). Each is listed member by
member, down into the archives it holds (a package's data.tar.xz, an image's layers), every
member with its metadata and the SHA-256 of its bytes; a member is listed after the members it
holds, so that the first line that differs names the innermost member that differs. Prints that
member and how it differs, then the other differing members, and exits 1; prints nothing and
exits 0 when the two are the same byte for byte. Standard library only, so that it runs wherever the packages are checked.
"""

import hashlib
import io
import json
import os
import sys
import tarfile
import zipfile


WHOLE_FILE = "(the file itself)"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def list_ar(data, prefix):
    """The members of an ar archive (a Debian package) and what they hold."""
    if not data.startswith(b"!<arch>\n"):
        raise ValueError(f"{prefix or 'the file'} is not an ar archive")
    offset = 8
    while offset < len(data):
        header = data[offset : offset + 60]
        name = header[0:16].decode().rstrip().rstrip("/")
        size = int(header[48:58].decode())
        body = data[offset + 60 : offset + 60 + size]
        path = prefix + name
        yield from list_nested(body, path + "/")
        yield path, (
            f"ar member: mtime {header[16:28].decode().strip()}, "
            f"owner {header[28:34].decode().strip()}:{header[34:40].decode().strip()}, "
            f"mode {header[40:48].decode().strip()}, size {size}, sha256 {sha256(body)}"
        )
        offset += 60 + size + (size % 2)


def list_tar(data, prefix):
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as archive:
        for member in archive:
            content = b""
            if member.isfile():
                content = archive.extractfile(member).read()
            path = prefix + member.name
            yield from list_nested(content, path + "/")
            yield path, (
                f"tar member: type {member.type!r}, mode {member.mode:o}, "
                f"owner {member.uid}:{member.gid} ({member.uname}:{member.gname}), "
                f"mtime {member.mtime}, size {member.size}, link {member.linkname!r}, "
                f"pax {sorted(member.pax_headers.items())}, sha256 {sha256(content)}"
            )


def list_zip(data, prefix):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for member in archive.infolist():
            content = archive.read(member)
            path = prefix + member.filename
            yield path, (
                f"zip member: time {member.date_time}, system {member.create_system}, "
                f"attributes {member.external_attr:o}, compression {member.compress_type}, "
                f"extra {member.extra.hex()}, size {member.file_size}, sha256 {sha256(content)}"
            )
        yield prefix + "(zip comment)", repr(archive.comment)


def list_nested(data, prefix):
    """The members of the archive in data, if it is one; nothing otherwise."""
    if data.startswith(b"!<arch>\n"):
        yield from list_ar(data, prefix)
    elif data.startswith(b"PK\x03\x04"):
        yield from list_zip(data, prefix)
    else:
        try:
            yield from list_tar(data, prefix)
        except tarfile.ReadError:
            pass


def list_json(value, prefix):
    if isinstance(value, dict):
        for key in sorted(value):
            yield from list_json(value[key], f"{prefix}/{key}")
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from list_json(item, f"{prefix}[{index}]")
    else:
        yield prefix, json.dumps(value)


def list_oci(directory):
    """An image's manifest, configuration and layers, from an OCI image layout."""

    def blob(digest):
        algorithm, hexdigest = digest.split(":", 1)
        with open(os.path.join(directory, "blobs", algorithm, hexdigest), "rb") as file:
            return file.read()

    with open(os.path.join(directory, "index.json"), encoding="utf-8") as file:
        index = json.load(file)
    for number, entry in enumerate(index["manifests"]):
        manifest = json.loads(blob(entry["digest"]))
        image = f"image {number}"
        # The layers first: a file that differs there changes the configuration's layer list.
        for layer_number, layer in enumerate(manifest["layers"]):
            path = f"{image} layer {layer_number}"
            yield from list_nested(blob(layer["digest"]), path + "/")
            yield path, f"digest {layer['digest']}"
        config = manifest["config"]["digest"]
        yield from list_json(json.loads(blob(config)), f"{image} config")
        yield f"{image} config", f"digest {config}"
        yield from list_json(manifest, f"{image} manifest")
        yield f"{image} manifest", f"digest {entry['digest']}"


def listing(path):
    if os.path.isdir(path):
        return list(list_oci(path))
    with open(path, "rb") as file:
        data = file.read()
    members = list(list_nested(data, ""))
    members.append((WHOLE_FILE, f"size {len(data)}, sha256 {sha256(data)}"))
    return members


def main(first, second):
    left, right = listing(first), listing(second)
    differing = []
    for index in range(max(len(left), len(right))):
        one = left[index] if index < len(left) else ("(nothing)", "")
        other = right[index] if index < len(right) else ("(nothing)", "")
        if one == other:
            continue
        if one[0] != other[0]:
            if not differing:
                print(
                    f"first differing member: {one[0]} in {first}, {other[0]} in {second} "
                    "(the members differ in name or order)"
                )
                return 1
            break
        if not differing:
            print(f"first differing member: {one[0]}\n  {first}: {one[1]}\n  {second}: {other[1]}")
        # An archive that differs only through members already named adds nothing.
        explained = any(name.startswith(one[0] + "/") for name in differing)
        if not (explained or (one[0] == WHOLE_FILE and differing)):
            differing.append(one[0])
    if len(differing) > 1:
        print("also differing: " + ", ".join(differing[1:]))
    return 1 if differing else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
