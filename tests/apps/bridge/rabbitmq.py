"""A RabbitMQ broker of a test's own: Debian's rabbitmq-server with a node
name, data folder and ports of its own, listening on 127.0.0.1 of the
test's network namespace.  As root it runs as "nobody" (where this user
namespace has no such user, as the caller); HOME is its folder, for the
Erlang cookie.  Its processes, epmd among them, die with the process that
started them, however the test ends.

    broker = RabbitMQ(folder).start()   # about 6 to 16 s
    broker.url                          # amqp://qtest:qtest@127.0.0.1:5673/
    broker.tls_port, broker.ca          # amqps on localhost, its certificate authority
    broker.stop_app(); broker.start_app()   # a restart: durable queues stay
    broker.stop()
"""
import ctypes
import os
import pwd
import shutil
import signal
import socket
import subprocess
import time

SBIN = "/usr/lib/rabbitmq/bin"
_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def available():
    return (os.access(os.path.join(SBIN, "rabbitmq-server"), os.X_OK) and shutil.which("epmd") is not None
            and shutil.which("openssl") is not None)


def _nobody():
    """The uid and gid to run as: nobody's as root, when this namespace maps them."""
    if os.getuid() != 0:
        return None
    try:
        entry = pwd.getpwnam("nobody")
    except KeyError:
        return None
    probe = subprocess.run(["setpriv", "--reuid", str(entry.pw_uid), "--regid", str(entry.pw_gid), "--clear-groups",
                            "true"], capture_output=True)
    return (entry.pw_uid, entry.pw_gid) if probe.returncode == 0 else None


class RabbitMQ:
    def __init__(self, folder, port=5673, epmd_port=4370, dist_port=25673, node="qtest@localhost", tls_port=5674):
        self.folder, self.port, self.epmd_port, self.node, self.tls_port = folder, port, epmd_port, node, tls_port
        self.ca = os.path.join(folder, "tls", "ca.pem")
        self.user = _nobody()
        self.url = "amqp://qtest:qtest@127.0.0.1:%d/" % port
        self.env = dict(os.environ, HOME=folder, RABBITMQ_NODENAME=node, RABBITMQ_NODE_IP_ADDRESS="127.0.0.1",
                        RABBITMQ_NODE_PORT=str(port), RABBITMQ_MNESIA_BASE=os.path.join(folder, "mnesia"),
                        RABBITMQ_LOG_BASE=os.path.join(folder, "log"),
                        RABBITMQ_CONFIG_FILE=os.path.join(folder, "rabbitmq"), ERL_EPMD_PORT=str(epmd_port),
                        ERL_EPMD_ADDRESS="127.0.0.1", RABBITMQ_DIST_PORT=str(dist_port),
                        RABBITMQ_PID_FILE=os.path.join(folder, "pid"),
                        RABBITMQ_ENABLED_PLUGINS_FILE=os.path.join(folder, "enabled_plugins"))
        self.processes = []

    def _prepare(self):
        """In the child: die with the test, and drop to the broker's user."""
        _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if self.user:
            os.setgroups([])
            os.setgid(self.user[1])
            os.setuid(self.user[0])

    def _spawn(self, command, log):
        p = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             preexec_fn=self._prepare, cwd=self.folder)
        self.processes.append(p)
        return p

    def ctl(self, *args, timeout=90, check=True):
        return subprocess.run([os.path.join(SBIN, "rabbitmqctl"), "-n", self.node] + list(args), env=self.env,
                              preexec_fn=self._prepare, capture_output=True, text=True, timeout=timeout,
                              check=check, cwd=self.folder)

    def start(self):
        os.makedirs(self.folder, exist_ok=True)
        with open(os.path.join(self.folder, "enabled_plugins"), "w") as f:
            f.write("[].\n")
        tls = self._certificates()
        with open(os.path.join(self.folder, "rabbitmq.conf"), "w") as f:
            f.write("loopback_users = none\ndefault_user = qtest\ndefault_pass = qtest\n"
                    "listeners.ssl.default = 127.0.0.1:%d\nssl_options.verify = verify_none\n"
                    "ssl_options.fail_if_no_peer_cert = false\n" % self.tls_port +
                    "".join("ssl_options.%s = %s\n" % (k, os.path.join(tls, v))
                            for k, v in (("cacertfile", "ca.pem"), ("certfile", "server.pem"), ("keyfile", "server.key"))))
        if self.user:
            os.chmod(os.path.dirname(os.path.abspath(self.folder)), 0o755)
            for root, _, files in os.walk(self.folder):
                for name in [root] + [os.path.join(root, n) for n in files]:
                    os.chown(name, *self.user)
        self.log = open(os.path.join(self.folder, "server.out"), "ab")
        # An epmd of the broker's own, not a daemon: it goes with the test.
        self._spawn([shutil.which("epmd"), "-port", str(self.epmd_port), "-address", "127.0.0.1"], self.log)
        self._until_listening(self.epmd_port)
        self.server = self._spawn([os.path.join(SBIN, "rabbitmq-server")], self.log)
        self.ctl("wait", os.path.join(self.folder, "pid"), "--timeout", "60")
        self._until_listening(self.tls_port)
        return self

    def _certificates(self):
        """A certificate authority of the test's own, and the broker's certificate for localhost."""
        tls = os.path.join(self.folder, "tls")
        os.makedirs(tls, exist_ok=True)
        with open(os.path.join(tls, "names"), "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        for command in (["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                         "-days", "2", "-subj", "/CN=qapi test authority"],
                        ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                         "-subj", "/CN=localhost"],
                        ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                         "-out", "server.pem", "-days", "2", "-extfile", "names"]):
            subprocess.run(["openssl"] + command, cwd=tls, check=True, capture_output=True)
        return tls

    def _until_listening(self, port, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    return
            time.sleep(0.02)
        raise RuntimeError("nothing listens on port %d" % port)

    def stop_app(self):
        self.ctl("stop_app")

    def start_app(self):
        self.ctl("start_app")
        self._until_listening(self.port, 30)

    def stop(self):
        if self.server.poll() is None:
            self.ctl("stop", check=False, timeout=60)
        for p in reversed(self.processes):
            if p.poll() is None:
                p.kill()
            p.wait()
        self.log.close()
