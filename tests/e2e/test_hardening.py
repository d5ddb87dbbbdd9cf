"""The engine hardened. Its web process runs in bubblewrap's sandbox, out of reach of the user's files;
nothing in the environment opens the engine (no inspector port); where the sandbox cannot start the
client still watches and says so once; where a policy requires the sandbox, not watching is shown
instead.

Bubblewrap is first tried the way the client tries it: where this machine refuses its namespaces,
the sandboxed case checks that the client says so and still watches. The fallback and policy cases
break bubblewrap and write the policy inside a mount namespace of the tests' own (as root, with
unshare), never the machine's; without root they are skipped."""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from harness import (Program, ProgramCase, alert_line, free_port, page_polls,
                     process_tree, spy_records, wait_for, with_text_spy)

BWRAP = "/usr/bin/bwrap"
PRODUCT_NAME = "Corlith Tessaly Web Client"
NO_SANDBOX_LINE = "Page sandbox unavailable on this computer"
NOT_WATCHING_LINE = "Not watching for alerts"
SANDBOX_MISSING = "the page sandbox cannot start"
IGNORED_ENVIRONMENT = "ignoring the browser engine's debugging and sandbox settings in the environment"
INSPECTOR_PORTS = (free_port(), free_port())

# Wraps the oscillator the page monitor starts for its tone: a quarter of a second later it records
# the tone's frequency and whether the audio clock moved, which it does only where sound is rendered.
TONE_SPY = """
window.__tones = [];
const start = OscillatorNode.prototype.start;
OscillatorNode.prototype.start = function () {
  const node = this, context = this.context, begun = context.currentTime;
  setTimeout(function () {
    window.__tones.push({frequency: node.frequency.value, state: context.state, advanced: context.currentTime > begun});
  }, 250);
  return start.apply(this, arguments);
};
report(true);
"""


def bubblewrap_works():
    try:
        return subprocess.run([BWRAP, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "true"],
                              capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def web_processes(client):
    found = []
    for pid in process_tree(client):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(pid)
        except OSError:
            pass
    return found


def mount_namespace(pid="self"):
    return os.readlink(f"/proc/{pid}/ns/mnt")


def environment_names(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return {entry.split(b"=", 1)[0].decode() for entry in f.read().split(b"\0") if entry}


def port_open(port):
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def in_private_mount_namespace():
    left = os.environ.get("CORLITH_LEFT_MOUNT_NAMESPACE")
    return bool(left) and mount_namespace() != left


def break_bubblewrap():
    """Bubblewrap fails at once, as where a kernel refuses it its namespaces (this namespace only)."""
    subprocess.run(["mount", "--bind", "/bin/false", BWRAP], check=True)


def write_policy(name, word):
    """An administrator's setting under /etc, on an overlay that only this namespace sees."""
    if not os.path.ismount("/etc"):
        layers = tempfile.mkdtemp(prefix="corlith-etc-")
        os.mkdir(os.path.join(layers, "upper"))
        os.mkdir(os.path.join(layers, "work"))
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir=/etc,upperdir={layers}/upper,workdir={layers}/work", "/etc"], check=True)
    os.makedirs("/etc/corlith-tessaly", exist_ok=True)
    with open(os.path.join("/etc/corlith-tessaly", name), "w") as f:
        f.write(word + "\n")


def escalate(case, name, then=None):
    """Posts an alert, waits for its line (and for then(), if given) and takes the alert down again.
    Whether the line comes in time is the benchmarks' question; here, that it comes at all."""
    since = time.monotonic()
    case.server.add_alert(name)
    try:
        case.program.wait_line(alert_line(name), 30, after=since)
        return then() if then else None
    finally:
        case.server.remove_alert(name)


class SandboxedEngine(ProgramCase):
    """The engine as a user's shell may start it: with inspector ports and the sandbox turned off in
    its environment."""

    with_tray = True
    program_env = {
        "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{INSPECTOR_PORTS[0]}",
        "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{INSPECTOR_PORTS[1]}",
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
    }

    @classmethod
    def make_program(cls):
        program = Program(cls.display)
        cls.planted = os.path.join(program.home, "planted-secret.txt")
        with open(cls.planted, "w") as f:
            f.write("only the user may read this\n")
        return program

    def test_the_web_process_is_confined_and_the_environment_opens_nothing(self):
        client = self.program.client_pid()
        web = wait_for(lambda: web_processes(client), 15, message="the web process")
        stderr = self.program.stderr()
        lines = [line for line in stderr.splitlines() if IGNORED_ENVIRONMENT in line]
        self.assertEqual(len(lines), 1, stderr)
        for name in self.program_env:
            self.assertIn(name, lines[0])
        for port in INSPECTOR_PORTS:
            self.assertNotIn(str(port), stderr)
            self.assertFalse(port_open(port), f"something listens on the inspector port {port}")
        # The client's own start-up environment still holds them (the kernel keeps it as it was at
        # exec); the processes it started after removing them do not.
        for pid in web:
            self.assertFalse(environment_names(pid) & set(self.program_env), pid)

        if not bubblewrap_works():
            # This machine refuses bubblewrap its namespaces: the client watches without it, and says so.
            self.assertEqual(stderr.count(SANDBOX_MISSING), 1, stderr)
            return
        self.assertNotIn(SANDBOX_MISSING, stderr)
        # The web process answered from inside the sandbox: the next start need not doubt it.
        self.assertFalse(os.path.exists(os.path.join(self.program.data_home, "org.corlith.vigilo", "sandbox-starting")))
        self.assertTrue(os.path.exists(self.planted))
        for pid in web:
            self.assertNotEqual(mount_namespace(pid), mount_namespace(client))
            # Its own root is readable from here, and the user's file is not in it.
            self.assertTrue(os.path.isdir(f"/proc/{pid}/root/usr/lib"), pid)
            self.assertFalse(os.path.exists(f"/proc/{pid}/root{self.planted}"), pid)

    def test_an_alert_is_escalated_with_its_tone(self):
        self.server.run_in_page(TONE_SPY)
        tones = escalate(self, "Sandbox drill, Hall A",
                         lambda: wait_for(lambda: self.server.run_in_page("report(window.__tones)")["value"], 10,
                                          interval=0.2, message="the tone"))
        self.assertEqual(tones[0], {"frequency": 800, "state": "running", "advanced": True})


class SandboxFailsAtLaunch(ProgramCase):
    """Bubblewrap works, but the engine cannot start its web process inside it: the display names an
    accessibility bus that is gone, which the engine's D-Bus proxy cannot bind, and the engine ends the
    client. The client started again runs without the sandbox, says why, and watches."""

    program_env = {"AT_SPI_BUS_ADDRESS": "unix:path=/nonexistent/at-spi/bus"}

    def test_the_next_start_watches_without_the_sandbox_and_says_why(self):
        escalate(self, "Relaunched drill")
        stderr = self.program.stderr()
        self.assertEqual(stderr.count(SANDBOX_MISSING), 1, stderr)
        if bubblewrap_works():
            self.assertIn("the previous start ended before its first page inside the sandbox", stderr)


@unittest.skipUnless(in_private_mount_namespace(), "breaking bubblewrap needs root in a mount namespace of its own")
class SandboxUnavailable(ProgramCase):
    """Bubblewrap fails: the client watches without the sandbox and says so once."""

    with_tray = True

    @classmethod
    def setUpClass(cls):
        break_bubblewrap()
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        subprocess.run(["umount", BWRAP], check=False)

    @classmethod
    def make_program(cls):
        cls.spy_log = tempfile.mktemp(prefix="corlith-spy-")
        return with_text_spy(Program(cls.display), cls.spy_log)

    def test_the_client_watches_without_it_and_says_so_once(self):
        escalate(self, "Unsandboxed drill")
        stderr = self.program.stderr()
        self.assertEqual(stderr.count(SANDBOX_MISSING), 1, stderr)
        self.assertIn("watching without it", stderr)
        if os.environ.get("CORLITH_GTK_TEXT_SPY_LIB"):
            # The spy writes a line break as a backslash and an n.
            wait_for(lambda: PRODUCT_NAME + "\\n" + NO_SANDBOX_LINE in spy_records(self.spy_log, "tooltip"), 10,
                     message="the tooltip's sandbox line")


@unittest.skipUnless(in_private_mount_namespace(), "the policy and bubblewrap need root in a mount namespace of its own")
class SandboxRequired(ProgramCase):
    """Bubblewrap fails where a policy requires the sandbox: no page is loaded, and the client shows
    that it is not watching."""

    with_tray = True

    @classmethod
    def setUpClass(cls):
        break_bubblewrap()
        write_policy("page-sandbox", "required")
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        subprocess.run(["umount", BWRAP], check=False)
        os.remove("/etc/corlith-tessaly/page-sandbox")

    @classmethod
    def make_program(cls):
        cls.spy_log = tempfile.mktemp(prefix="corlith-spy-")
        return with_text_spy(Program(cls.display), cls.spy_log)

    @staticmethod
    def _start_program(owner):
        # No page ever loads here: the window is all there is to wait for.
        owner.program = owner.make_program().start()
        owner.window = owner.display.wait_window(pid=owner.program.process.pid)

    def test_not_watching_is_shown_and_no_page_loads(self):
        wait_for(lambda: "policy requires it: no page is loaded" in self.program.stderr(), 15,
                 message="the line on standard error")
        if os.environ.get("CORLITH_GTK_TEXT_SPY_LIB"):
            expected = "\\n".join([PRODUCT_NAME, NOT_WATCHING_LINE, NO_SANDBOX_LINE])
            wait_for(lambda: expected in spy_records(self.spy_log, "tooltip"), 15, message="the not-watching tooltip")
        # The window is there, and it stays without the alert page.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            self.assertEqual([r for r in self.server.requests() if r["path"] in ("/ha", "/PinPoint/tessaly.html")], [])
            time.sleep(0.2)
        self.assertEqual(page_polls(self.server), [])
        self.assertTrue(self.program.alive())


if __name__ == "__main__":
    if os.geteuid() == 0 and "CORLITH_LEFT_MOUNT_NAMESPACE" not in os.environ:
        # Bubblewrap and /etc are changed in a namespace of the tests' own, never the machine's.
        os.environ["CORLITH_LEFT_MOUNT_NAMESPACE"] = mount_namespace()
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable,
                              os.path.abspath(__file__), *sys.argv[1:]])
    unittest.main(verbosity=2)
