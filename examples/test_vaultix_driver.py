"""The example driver against the built vaultix (path in $VAULTIX).

Run by ctest; by hand: VAULTIX=build/default/vaultix python3 examples/test_vaultix_driver.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vaultix_driver import Vaultix, VaultixEnded  # noqa: E402

PROGRAM = os.environ.get("VAULTIX", "vaultix")


class DriverTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name
        # The session starts on an image of its own; the one it works on is
        # formatted through the driver.
        self.start = os.path.join(self.dir, "start.win")
        subprocess.run([PROGRAM, "-w", "-c", "", self.start, "1", "Start"], check=True, capture_output=True)

    def tearDown(self):
        self._dir.cleanup()

    def host_file(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_format_write_list_read_back_and_a_refusal(self):
        disk = os.path.join(self.dir, "disk.win")
        data = bytes(range(256)) * 40 + b"end\n"
        host = self.host_file("notes.txt", data)
        with Vaultix(["-w", self.start], PROGRAM) as vx:
            formatted = vx.run(f"format {disk} 1 Driver Test")
            self.assertTrue(formatted.out.startswith(b"Formatting ...."), formatted.out)
            self.assertTrue(formatted.out.endswith(b" Done\n"), formatted.out)
            self.assertEqual(vx.run("close"), (b"", b""))
            self.assertEqual(vx.run(f"open {disk}"), (b"", b""))
            self.assertIn(b"Label Driver Test\n", vx.run("info").out)

            self.assertEqual(vx.run("mkdir docs"), (b"", b""))
            self.assertEqual(vx.run(f"wr {host} docs_notes_txt"), (b"", b""))
            listing = vx.run("lslr")
            self.assertEqual(listing.err, b"")
            lines = listing.out.decode().splitlines()
            self.assertEqual([line.split()[:2] for line in lines],
                             [["docs", "64"], ["docs_notes_txt", str(len(data))]])
            self.assertEqual(vx.run("cat docs_notes_txt"), (data, b""))

            # Refusals come back as the command's messages; the session goes on.
            self.assertEqual(vx.run("rm nosuch"), (b"", b"Not found\n"))
            self.assertEqual(vx.run("cd nowhere"), (b"", b"Not found nowhere\nInvalid argument(s)\n"))
            self.assertEqual(vx.run("mkdir docs").out, b"Cannot mkdir for docs as docs exists\n")
            self.assertEqual(vx.run("pwd"), (b"/\n", b""))
        # Written through a host file, the data is the same.
        out = os.path.join(self.dir, "out")
        subprocess.run([PROGRAM, "-c", f"cp docs_notes_txt > {out}", disk], check=True, capture_output=True)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_strict_session_ends_at_the_first_failure(self):
        with Vaultix(["-e", "-w", self.start], PROGRAM) as vx:
            self.assertEqual(vx.run("mkdir a"), (b"", b""))
            # The failing command still gets its response and marker.
            self.assertEqual(vx.run("rm nosuch"), (b"", b"Not found\n"))
            with self.assertRaises(VaultixEnded) as ended:
                vx.run("pwd")
            self.assertEqual(ended.exception.returncode, 1)

    def test_quit_ends_without_a_response(self):
        vx = Vaultix([self.start], PROGRAM)
        with self.assertRaises(VaultixEnded) as ended:
            vx.run("quit")
        self.assertEqual(ended.exception.returncode, 0)
        self.assertEqual(vx.close(), 0)

    def test_image_that_cannot_be_opened(self):
        with Vaultix(["-e", os.path.join(self.dir, "missing.win")], PROGRAM) as vx:
            with self.assertRaises(VaultixEnded) as ended:
                vx.run("ls")
        self.assertEqual(ended.exception.returncode, 2)
        self.assertTrue(ended.exception.response.err.startswith(b"Usage: vaultix"))

    def test_lines_that_would_be_two_commands_are_refused(self):
        with Vaultix([self.start], PROGRAM) as vx:
            for line in ("ls\npwd", "ls " + "x" * 253):
                with self.assertRaises(ValueError):
                    vx.run(line)
            self.assertEqual(vx.run("pwd"), (b"/\n", b""))


if __name__ == "__main__":
    unittest.main()
