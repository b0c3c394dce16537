"""Writes a zip again, its entries sorted by name and all dated at one time.

    zip_times.py UNIX_TIME ZIP

Each entry keeps its name, bytes and Unix permissions and loses every extra
field (the access and change times among them); the time is taken in UTC.
"""
import sys
import time
import zipfile


def main():
    when = time.gmtime(max(int(sys.argv[1]), 315532800))  # zip has no time before 1980
    path = sys.argv[2]
    with zipfile.ZipFile(path) as old:
        entries = [(info, old.read(info)) for info in sorted(old.infolist(), key=lambda i: i.filename)]
    with zipfile.ZipFile(path, "w") as new:
        for info, data in entries:
            fresh = zipfile.ZipInfo(info.filename, when[:6])
            fresh.external_attr = info.external_attr
            fresh.create_system = 3  # Unix, so that the permissions are read
            fresh.compress_type = zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED
            new.writestr(fresh, data, compresslevel=9)


if __name__ == "__main__":
    main()
