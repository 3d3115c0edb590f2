"""qapi-bridge as a user runs it: against qapi-sim on a second network
namespace and a real RabbitMQ broker that the test starts (one for the
whole file), consumed with pika.  A call by commands; the broker away for
10 s in the middle of a stream; the bridge killed and started again; routing
questions answered by a consumer and by the default; a consumer that never
reads.  Runs inside a private network namespace (tests/support/netns-run.sh).

    bridge_test.py QAPI-BRIDGE QAPI-SIM
"""
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from asyncapi_check import Document  # noqa: E402
from harness import ADJUNCT_PORT, FEED_PORT, SIM_ADDRESS, Bridge, Commands, Consumer, Simulator, wait_for  # noqa: E402
from rabbitmq import RabbitMQ, available  # noqa: E402

FEED = "%s:%d" % (SIM_ADDRESS, FEED_PORT)
LINK = "%s:%d" % (SIM_ADDRESS, ADJUNCT_PORT)
folder = broker = host = None
DOCUMENT = Document()


def setUpModule():
    global folder, broker, host
    if not available():
        raise unittest.SkipTest("no rabbitmq-server here")
    folder = tempfile.mkdtemp(prefix="qapi-bridge-test-")
    os.chmod(folder, 0o755)
    started = time.monotonic()
    broker = RabbitMQ(os.path.join(folder, "broker")).start()
    print("broker started in %.1f s" % (time.monotonic() - started), flush=True)
    host = harness.SimHost()


def tearDownModule():
    if host:
        host.close()
    if broker:
        broker.stop()
    shutil.rmtree(folder, ignore_errors=True)


def of(events, kind=None, event=None):
    return [e for e in events if (kind is None or e["kind"] == kind) and (event is None or e["event"] == event)]


def check_stream(test, messages, sent):
    """Every event as apps/bridge/asyncapi.yaml describes it; every event of each run once at least, first
    copies in order, a copy only with its message id; the number of copies."""
    first, order, duplicates = {}, [], 0
    for properties, body, key in messages:
        test.assertEqual(DOCUMENT.problems(key, body, properties.type), [], body)
        key = (body["epoch"], body["seq"])
        if key in first:
            test.assertEqual(properties.message_id, first[key], "a copy with another message id")
            duplicates += 1
            continue
        first[key] = properties.message_id
        order.append(key)
    test.assertEqual(order, sorted(order), "out of order")
    for epoch in {e for e, _ in order}:
        seqs = [s for e, s in order if e == epoch]
        test.assertEqual(seqs, list(range(seqs[0], seqs[0] + len(seqs))), "a gap in epoch %d" % epoch)
    test.assertEqual(len(order), sent)
    return duplicates


class Case(unittest.TestCase):
    def setUp(self):
        self.cleanups = []

    def tearDown(self):
        for c in reversed(self.cleanups):
            c()

    def sim(self, **kw):
        s = Simulator(host, **kw)
        self.cleanups.append(s.stop)
        return s

    def bridge(self, site, *extra, name="bridge", url=None):
        b = Bridge(folder, site, url or broker.url, *extra, name=name)
        self.cleanups.append(lambda: b.process.poll() is None and b.kill())
        b.expect(r"broker .* up")
        return b

    def commands(self, site):
        c = Commands(broker.url, site)
        self.cleanups.append(c.close)
        return c

    def test_a_call_answered_by_command_in_order_with_the_whole_state_on_request(self):
        sim = self.sim(records=3, per_poll=3)
        consumer = Consumer(broker.url, "call")
        bridge = self.bridge("call", "--station", "17", "--watch", "201", "--feed", FEED, "--link", LINK)
        snapshots = lambda ms: of([b for _, b, _ in ms], "station", "snapshot")  # noqa: E731
        consumer.take(lambda ms: any(s["data"]["reg_state"] == 1 for s in snapshots(ms)))
        with open("/proc/%d/cmdline" % bridge.process.pid, "rb") as f:
            self.assertIn(b"amqp://qtest:*****@127.0.0.1", f.read())  # the password is not shown
        sim.send("ring 17 4711")
        consumer.take(lambda ms: any(s["data"]["is_alerting"] for s in snapshots(ms)))
        commands = self.commands("call")
        self.assertEqual(commands.send({"op": "answer", "station": 17}), {"ok": True})
        consumer.take(lambda ms: snapshots(ms)[-1]["data"]["call_state"] == 10)
        sim.send("extension 201 2")
        sim.send("park 4712")
        consumer.take(lambda ms: of([b for _, b, _ in ms], "park"))
        state = commands.send({"op": "snapshot"})["state"]
        station = state["stations"][0]
        self.assertEqual((station["id"], station["snapshot"]["call_state"], station["number"]), (17, 10, "4711"))
        self.assertEqual([line[22:].strip() for line in station["calls"]], ["Active"])
        self.assertEqual((state["lamps"], state["parked"]), ([{"extension": 201, "status": 2}], ["701 4712"]))
        self.assertEqual((state["feeds"][0]["state"], state["links"][0]["state"]), ("running", "up"))
        # What cannot be carried out is answered, and the bridge goes on.
        self.assertIn("does not allow answer now", commands.send({"op": "answer", "station": 17})["error"])
        self.assertIn("at most 65536", commands.send(None, raw=b"x" * 70000)["error"])
        self.assertIn("not JSON", commands.send(None, raw=b"{\"op\": \"answer\", \xff")["error"])
        sim.send("hangup 17")
        consumer.take(lambda ms: snapshots(ms)[-1]["data"]["call_state"] == 0)
        self.assertEqual(bridge.stop(), 0)
        messages = consumer.take()
        events = [b for _, b, _ in messages]
        self.assertEqual(check_stream(self, messages, bridge.summary()["made"]), 0)
        self.assertEqual({e["epoch"] for e in events}, {events[0]["epoch"]})
        self.assertGreaterEqual(state["seq"], 1)
        for properties, body, key in messages:
            self.assertEqual(key, "call.%s.%s.%s" % (body["kind"], body["id"], body["event"]))
            self.assertEqual((properties.content_type, properties.delivery_mode), ("application/json", 2))
            self.assertEqual(properties.type, "quentara.%s.%s" % (body["kind"], body["event"]))
            self.assertAlmostEqual(properties.timestamp, time.time(), delta=120)
        # The call as the station saw it, in order.
        call = [(e["event"], e["data"].get("call_state", e["data"].get("text", e["data"].get("lines"))))
                for e in of(events, "station") if e["event"] != "snapshot" or e["data"]["call_state"] != 0
                or e["data"]["reg_state"] == 1]
        ring = call.index(("display", "4711"))
        self.assertEqual(call[ring:ring + 4], [("display", "4711"), ("display", "Call from 4711"), ("snapshot", 6),
                                               ("call-list", ["         4711       17Routed         "])])
        self.assertEqual(call[ring + 4:ring + 6], [("snapshot", 10), ("call-list", ["         4711       17Active         "])])
        self.assertEqual(call[-2:], [("call-list", []), ("snapshot", 0)])
        records = of(events, "cdr", "record")
        self.assertEqual([r["data"]["kind_letter"] for r in records], ["F", "B", "D"])
        self.assertEqual(records[1]["data"]["text"], "Call record note 2")
        ids = [p.message_id for p, b, _ in messages if b["kind"] == "cdr"]
        self.assertTrue(all(i.startswith("call.cdr.") and len(i) == len("call.cdr.") + 34 for i in ids), ids)
        self.assertEqual(of(events, "extension")[-1]["data"], {"extension": 201, "status": 2})
        self.assertEqual(of(events, "bridge")[0]["data"]["state"], "up")
        self.assertNotIn(":qtest@", bridge.text())

    def test_tls_with_the_credentials_in_a_file(self):
        credentials = os.path.join(folder, "credentials")
        with open(credentials, "w") as f:
            f.write("qtest\nqtest\n")
        consumer = Consumer(broker.url, "tls")
        url = "amqps://localhost:%d/" % broker.tls_port
        bridge = self.bridge("tls", "--amqp", url, "--amqp-credentials", credentials, "--amqp-cacert", broker.ca)
        self.assertIn("amqps://qtest@localhost:%d/ up" % broker.tls_port, bridge.text())
        consumer.take(lambda ms: ms)
        self.assertEqual(bridge.stop(), 0)
        consumer.take()
        self.assertEqual(of(consumer.events(), "bridge")[0]["data"]["state"], "up")
        # A broker whose certificate no trusted authority signed is not spoken to.
        stranger = Bridge(folder, "tls", url, "--amqp-credentials", credentials, "--amqp-cacert",
                          os.path.join(folder, "broker", "tls", "server.pem"), name="stranger")
        self.cleanups.append(stranger.kill)
        stranger.expect(r"broker amqps://qtest@localhost:%d/ down: cannot connect" % broker.tls_port)
        self.assertEqual(stranger.stop(), 0)
        self.assertEqual(stranger.summary()["waiting"], 2)  # its statuses wait in the spool
        # Unless told not to check: then the spool goes first.
        trusting = self.bridge("tls", "--amqp", url, "--amqp-credentials", credentials, "--amqp-no-verify",
                               name="trusting")
        self.assertEqual(trusting.stop(), 0)
        self.assertEqual(trusting.summary()["waiting"], 0)

    def test_the_broker_away_for_ten_seconds_in_a_stream_loses_nothing(self):
        sim = self.sim(records=4000, per_poll=20)
        consumer = Consumer(broker.url, "restart")
        bridge = self.bridge("restart", "--feed", FEED)
        sim.expect(r"feed: poll \d+: records \d+ to 400$")
        broker.stop_app()
        time.sleep(10)
        broker.start_app()
        bridge.expect(r"broker .* up.*", seconds=40)
        consumer.take(lambda ms: len(of([b for _, b, _ in ms], "cdr")) >= 4000, seconds=90)
        self.assertEqual(bridge.stop(), 0)
        summary = bridge.summary()
        messages = consumer.take()
        duplicates = check_stream(self, messages, summary["made"])
        records = {p.message_id for p, b, _ in messages if b["kind"] == "cdr"}
        self.assertEqual(len(records), 4000)
        self.assertEqual((summary["lost"], summary["waiting"]), (0, 0))
        self.assertGreater(summary["spooled"], 0)
        self.assertIn("down", bridge.text())
        print("broker away 10 s: %d events sent, %d received, %d duplicates (%d spooled, %d sent again)"
              % (summary["made"], len(messages), duplicates, summary["spooled"], summary["resent"]), flush=True)

    def test_a_bridge_killed_while_it_spools_delivers_the_spool_and_announces_its_new_epoch(self):
        sim = self.sim(records=600, per_poll=20)
        consumer = Consumer(broker.url, "crash")
        first = self.bridge("crash", "--feed", FEED, name="first")
        sim.expect(r"feed: poll \d+: records \d+ to 20$")
        broker.stop_app()
        sim.expect(r"feed: poll \d+: records \d+ to 600$", seconds=30)
        first.expect(r"down")
        time.sleep(1)
        first.kill(signal.SIGKILL)
        broker.start_app()
        second = self.bridge("crash", "--feed", FEED, name="second")
        second.expect(r"spool .*: \d+ events wait")
        messages = consumer.take(lambda ms: of([b for _, b, _ in ms], "bridge") and
                                 of([b for _, b, _ in ms], "bridge")[-1]["epoch"] != ms[0][1]["epoch"], seconds=60)
        self.assertEqual(second.stop(), 0)
        messages = consumer.take()
        events = [b for _, b, _ in messages]
        epochs = sorted({e["epoch"] for e in events})
        self.assertEqual(len(epochs), 2)
        spooled = [e for e in events if e["epoch"] == epochs[0]]
        announced = of([e for e in events if e["epoch"] == epochs[1]], "bridge")[0]
        self.assertEqual((announced["seq"], announced["data"]["state"]), (1, "up"))
        previous = announced["data"]["previous"]
        self.assertEqual((previous["epoch"], previous["last_seq"]), (epochs[0], spooled[-1]["seq"]))
        self.assertEqual(previous["safe_seq"], previous["last_seq"])  # everything was on the disk
        self.assertEqual(announced["data"]["gaps"], [])
        self.assertLess(events.index(spooled[-1]), events.index(announced))
        duplicates = check_stream(self, messages, len({(e["epoch"], e["seq"]) for e in events}))
        self.assertEqual(spooled[0]["seq"], 1)
        self.assertEqual(len({p.message_id for p, b, _ in messages if b["kind"] == "cdr"}), 600)
        print("bridge killed: %d events of the first run spooled and received, %d duplicates"
              % (len({e["seq"] for e in spooled}), duplicates), flush=True)

    def test_a_bridge_killed_while_the_broker_holds_its_events_back_announces_what_may_be_missing(self):
        sim = self.sim(per_poll=20)
        consumer = Consumer(broker.url, "held")
        first = self.bridge("held", "--feed", FEED, name="first")
        epoch = consumer.take(lambda ms: ms)[0][1]["epoch"]
        # A memory alarm: the broker stops reading what publishers send, and confirms nothing.
        broker.ctl("set_vm_memory_high_watermark", "0.000001")
        try:
            sim.send("records 100")
            sim.expect(r"feed: poll \d+: records \d+ to 100$")
            first.expect(r"broker blocks publishing")
            time.sleep(1)
            first.kill(signal.SIGKILL)
        finally:
            broker.ctl("set_vm_memory_high_watermark", "0.4")
        self.bridge("held", "--feed", FEED, name="second")
        ups = lambda ms: [b for _, b, _ in ms if b["kind"] == "bridge" and b["epoch"] != epoch]  # noqa: E731
        status = ups(consumer.take(ups))[0]["data"]
        previous = status["previous"]
        self.assertEqual(previous["epoch"], epoch)
        self.assertGreaterEqual(previous["last_seq"], 100)
        self.assertLess(previous["safe_seq"], previous["last_seq"])
        self.assertEqual(status["gaps"], [{"epoch": epoch, "from": previous["safe_seq"] + 1, "to": previous["last_seq"],
                                           "why": "the bridge ended before the broker confirmed them"}])
        # What was safe arrived; only the announced numbers may be missing.
        received = {b["seq"] for b in consumer.events() if b["epoch"] == epoch}
        self.assertTrue(set(range(1, previous["safe_seq"] + 1)) <= received)
        print("bridge killed while the broker held its events back: %d of %d events confirmed, %d announced as "
              "possibly missing, %d of them arrived" % (previous["safe_seq"], previous["last_seq"],
                                                         previous["last_seq"] - previous["safe_seq"],
                                                         len(received) - previous["safe_seq"]), flush=True)

    def test_routing_questions_answered_by_a_consumer_and_by_the_default_after_the_deadline(self):
        sim = self.sim()
        consumer = Consumer(broker.url, "route")
        # The broker by name: looked up without holding the loop, "localhost" tried on each of its addresses.
        self.bridge("route", "--link", LINK, "--route-deadline-ms", "400", "--route-default", "299",
                    "--route-default-value", "5", url=broker.url.replace("127.0.0.1", "localhost"))
        sim.send("wait adjunct")
        requests = lambda ms: of([b for _, b, _ in ms], "route", "request")  # noqa: E731
        commands = self.commands("route")
        sim.send("route 4711 17 4711 17")
        first = requests(consumer.take(lambda ms: requests(ms)))[0]
        self.assertEqual((first["data"]["text_a"], first["data"]["deadline_ms"]), ("4711", 400))
        handle = first["data"]["handle"]
        reply = commands.send({"op": "route_response", "args": {"handle": handle, "digits": "200", "value": 1}},
                              app_id="crm")
        self.assertEqual(reply, {"ok": True})
        sim.expect(r'route response %d: digits "200" value 1' % (handle & 0xFFFF))
        sim.send("route 4712 18 4712 18")
        second = requests(consumer.take(lambda ms: len(requests(ms)) == 2))[1]["data"]["handle"]
        sim.expect(r'route response %d: digits "299" value 5' % (second & 0xFFFF))
        late = commands.send({"op": "route_response", "args": {"handle": second, "digits": "300"}})
        self.assertIn("answered by default", late["error"])
        answers = of([b for _, b, _ in consumer.take(lambda ms: len(of([b for _, b, _ in ms], "route", "answered"))
                                                    == 2)], "route", "answered")
        self.assertEqual([(a["id"], a["data"]["by"], a["data"]["digits"]) for a in answers],
                         [(str(handle), "consumer", "200"), (str(second), "default", "299")])
        self.assertEqual(answers[0]["data"]["app_id"], "crm")
        for properties, body, key in consumer.messages:
            self.assertEqual(DOCUMENT.problems(key, body, properties.type), [], body)

    def test_a_consumer_that_never_reads_costs_the_bridge_no_memory(self):
        self.sim(records=30000, per_poll=1000)
        Consumer(broker.url, "slow")  # bound, never read: the broker holds it all
        bridge = self.bridge("slow", "--feed", FEED, "--memory-events", "1024")
        sanitized = bridge.sanitized
        depth = lambda: broker_depth("test.slow")  # noqa: E731
        rss = {}
        for count in (10000, 20000, 30000):
            wait_for("%d events queued" % count, lambda: depth() >= count, 120)
            rss[count] = bridge.rss_kib()
        self.assertEqual(bridge.stop(), 0)
        summary = bridge.summary()
        self.assertEqual(summary["lost"], 0)
        print("a queue no one reads: bridge RSS %s KiB at %s events; %d events spooled on the way"
              % ("/".join(map(str, rss.values())), "/".join(map(str, rss)), summary["spooled"]), flush=True)
        # 30,000 events of about 800 bytes passed: past its bounds (the outbox of 1,024 events here, the
        # spool's batches), the bridge holds what it held.  Under
        # AddressSanitizer freed memory waits in its quarantine: there LeakSanitizer's check at the end counts.
        if not sanitized:
            self.assertLess(max(rss.values()) - rss[10000], 3 * 1024)


def broker_depth(queue):
    import pika
    connection = pika.BlockingConnection(pika.URLParameters(broker.url))
    try:
        return connection.channel().queue_declare(queue, durable=True, passive=True).method.message_count
    finally:
        connection.close()


if __name__ == "__main__":
    os.environ["QAPI_BRIDGE"], os.environ["QAPI_SIM"] = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
