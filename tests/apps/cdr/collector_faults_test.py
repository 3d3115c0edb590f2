"""qapi-cdr where its users' faults meet it: a disk that fills and gets
space back, a database down with a spool that cannot grow, an SQLite file
locked by another writer at the start, passwords in every form of
connection string.  Small disks are tmpfs mounts in the test's own mount
namespace (the command runs it under `unshare --mount`, inside the network
namespace of tests/support/netns-run.sh).

    collector_faults_test.py QAPI-CDR QAPI-SIM QAPI-CONSOLE PG-SERVER-SCRIPT
"""
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_test as base  # noqa: E402
from cdr_wire import numbered  # noqa: E402


def own_mount_namespace():
    return os.readlink("/proc/self/ns/mnt") != os.readlink("/proc/%d/ns/mnt" % os.getppid())


def closed_port():
    """A port on 127.0.0.1 where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peak_memory_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)) / 1024


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def last_line(collector):
    return collector.text().rstrip("\n").rsplit("\n", 1)[-1]


class Faults(base.Case):
    def small_disk(self, size):
        if not own_mount_namespace():
            self.skipTest("not in a mount namespace of its own (run it under unshare --mount)")
        path = os.path.join(self.folder, "disk")
        os.mkdir(path)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", path], check=True)
        self.cleanups.append(lambda: subprocess.run(["umount", "-l", path]))
        return path

    def finish(self, collector, received):
        """SIGTERM: exit 0, its last line saying that nothing was lost."""
        code = collector.stop()
        counts = collector.summary()
        self.assertEqual((code, counts["received"]), (0, received), collector.text())
        self.assertRegex(last_line(collector), r"records received, .*, 0 lost$")
        return counts

    def test_a_disk_that_filled_and_got_space_back_lets_every_record_through_once(self):
        disk = self.small_disk("16m")
        store = base.Sqlite(disk)
        records = numbered(6000)
        server = self.feed_server(records, per_batch=100, interval=0.05)
        c = self.collector(store)
        base.wait_for("500 records", lambda: store.count() >= 500)
        filler = os.path.join(disk, "filler")

        def fill():
            """What the disk has left goes to the filler (the collector may free some)."""
            fd = os.open(filler, os.O_WRONLY | os.O_APPEND | os.O_CREAT)
            try:
                while os.write(fd, b"\xff" * 4096):
                    pass
            except OSError:
                pass
            os.close(fd)
            return True

        base.wait_for("the database to fail", lambda: fill() and "database down" in c.text())
        base.wait_for("the collector to stop reading", lambda: fill() and "stops reading" in c.text(), 30,
                      c.text)
        server.done.wait(30)  # the rest waits in the connection
        full_at = store.count()
        # Space back for the rest in transactions of a thousand or so, not
        # for all of it in one beside a spool that holds all of it.
        os.truncate(filler, os.path.getsize(filler) - 2560 * 1024)
        base.wait_for("every record", lambda: store.count() == len(records), 60,
                      lambda: "%d stored\n%s" % (store.count(), c.text()))
        counts = self.finish(c, len(records))
        self.assertIn("reading the feeds again", c.text())
        numbers = [r["numberC"] for r in store.rows('"numberC"')]
        self.assertEqual(numbers, list(range(len(records))))  # each once, in order
        self.assertEqual(os.path.getsize(store.path + ".spool"), 0)
        print("\ndisk filled at %d stored: %d received, %d stored, %d spooled"
              % (full_at, counts["received"], counts["stored"], counts["spooled"]), file=sys.stderr)

    def test_with_the_database_down_and_the_spool_full_it_stops_reading_in_little_memory(self):
        disk = self.small_disk("64k")
        server = self.feed_server(numbered(60000), per_batch=1000)
        c = self.collector(base.Postgres("postgresql://qapi@127.0.0.1:%d/postgres" % closed_port()),
                           "--spool", os.path.join(disk, "cdr.spool"))
        base.wait_for("the database to be found down", lambda: "database down" in c.text())
        time.sleep(1)
        cpu, sent = cpu_seconds(c.process.pid), server.sent
        time.sleep(3)
        cpu = cpu_seconds(c.process.pid) - cpu
        memory = peak_memory_mb(c.process.pid)
        print("\ndatabase down, spool on 64 KiB, 60,000 records offered: peak %.1f MB, %.2f s of CPU in 3 s, "
              "%d records sent before and %d after" % (memory, cpu, sent, server.sent), file=sys.stderr)
        self.assertLess(memory, 64)
        self.assertLess(cpu, 0.5)
        self.assertEqual(server.sent, sent)  # the connection takes no more
        self.assertLess(server.sent, 60000)
        self.assertIn("stops reading", c.text())
        self.finish(c, 0)

    def test_an_sqlite_file_locked_by_another_writer_at_the_start_is_written_once_the_lock_goes(self):
        store = base.Sqlite(self.folder)
        writer = sqlite3.connect(store.path, isolation_level=None)
        writer.execute("BEGIN IMMEDIATE")
        self.cleanups.append(writer.close)
        self.feed_server(numbered(300), per_batch=50, interval=0.1)
        c = self.collector(store)
        base.wait_for("the spool", lambda: os.path.exists(store.path + ".spool") and
                      os.path.getsize(store.path + ".spool") > 0, 30, c.text)
        self.assertIn("database is locked", c.text())
        writer.execute("COMMIT")
        writer.close()
        base.wait_for("every record", lambda: store.count() == 300, 60, c.text)
        counts = self.finish(c, 300)
        self.assertEqual((counts["stored"], counts["skipped"]), (300, 0))
        self.assertGreater(counts["spooled"], 0)


    def test_a_password_appears_in_no_output_whatever_form_the_connection_string_takes(self):
        port = closed_port()
        forms = [
            ("postgresql://qapi:Pw1-userinfo@127.0.0.1:%d/postgres" % port, "Pw1-userinfo"),
            ("postgres://qapi@127.0.0.1:%d/postgres?connect_timeout=3&password=Pw2-query" % port, "Pw2-query"),
            ("host=127.0.0.1 port=%d user=qapi password='Pw3 quoted\\' value' dbname=postgres" % port,
             "Pw3 quoted"),
            ("host=127.0.0.1 port=%d password = Pw4-bare dbname=postgres" % port, "Pw4-bare"),
        ]
        for db, secret in forms:
            with self.subTest(db=db):
                c = self.collector(base.Postgres(db), "--spool", "cdr.spool", name="pw")
                base.wait_for("the database to be found down", lambda: "database down" in c.text())
                self.finish(c, 0)
                self.assertNotIn(secret.split()[0], c.text())
                self.assertIn("127.0.0.1", c.text())
        # Refused command lines echo no password either.
        for args in (["--feed", "h:1", "--db", "postgresql://qapi:Pw5-bad%zz@127.0.0.1/postgres"],
                     ["--feed", "h:1", "--dbx=postgresql://qapi:Pw6-option@127.0.0.1/postgres"],
                     ["--feed", "h:1", "postgresql://qapi@127.0.0.1/postgres?password=Pw7-word"]):
            with self.subTest(args=args):
                r = self.cdr(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertNotIn("Pw", r.stdout + r.stderr)


if __name__ == "__main__":
    base.CDR, base.SIM, base.CONSOLE, base.PG_SERVER = (os.path.abspath(a) for a in sys.argv[1:5])
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
