"""DNS through the real program: dig at 127.0.0.1:53 (UDP and TCP) and [::1]:53."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import ksbox  # noqa: E402
from fake_resolver import address_for  # noqa: E402

LISTS = {
    "explicito": ["bad.example", "explicit.test", "ok.example"],
    "evasion": ["vpn-proxy.example"],
    "sugerente": ["suggestive.example"],
    "detonantes": ["trigger.example"],
    "anuncios": ["ads.example"],
    "permitidos": ["fine.explicit.test"],
}


def forwarded(name):
    """The A answer the fake resolver gives for a name."""
    return f"10.0.0.{address_for(name)}"


class DnsAtLevel(unittest.TestCase):
    level = 1
    block_ads = True

    @classmethod
    def setUpClass(cls):
        cls.resolver = ksbox.FakeResolver()
        cls.guard = ksbox.Guard(adapters=[])
        ksbox.write_lists(cls.guard.data, LISTS)
        ksbox.write_state(cls.guard.data, {"version": 4, "level": cls.level,
                                           "blockAds": cls.block_ads, "allowlist": ["ok.example"]})
        cls.guard.start()

    @classmethod
    def tearDownClass(cls):
        try:
            code = cls.guard.stop()
            assert code == 0, f"exit code {code}"
        finally:
            cls.guard.close()
            cls.resolver.close()

    def assertBlocked(self, name, qtype="A", **kw):
        status, answers = ksbox.dig(name, qtype, **kw)
        self.assertEqual(status, "NOERROR", name)
        expected = "0.0.0.0" if qtype == "A" else "::"
        self.assertEqual(answers, [(name + ".", 60, qtype, expected)], name)

    def assertForwarded(self, name, qtype="A", **kw):
        status, answers = ksbox.dig(name, qtype, **kw)
        self.assertEqual(status, "NOERROR", name)
        self.assertEqual([a[3] for a in answers], [forwarded(name)], name)


class Level1(DnsAtLevel):
    def test_categories_at_level_1(self):
        for name in ("bad.example", "a.b.bad.example", "explicit.test", "vpn-proxy.example",
                     "ads.example"):
            self.assertBlocked(name)
        self.assertBlocked("bad.example", "AAAA")
        for name in ("suggestive.example", "trigger.example", "ok.example", "fine.explicit.test",
                     "example.com"):
            self.assertForwarded(name)

    def test_blocked_names_are_reported_once_and_ads_never(self):
        self.assertBlocked("report.bad.example")
        self.assertBlocked("report.bad.example")
        self.assertBlocked("ads.example")
        self.guard.wait_for(lambda: any(e.get("domain") == "report.bad.example"
                                        for e in self.guard.events()), "the event line", 10)
        mine = [e for e in self.guard.events() if e.get("domain") == "report.bad.example"]
        self.assertEqual(len(mine), 1)
        self.assertEqual(mine[0]["type"], "blocked")
        self.assertEqual(mine[0]["category"], "explicito")
        self.assertRegex(mine[0]["uid"], r"^win-[0-9a-f]{24}$")
        self.assertRegex(mine[0]["occurredAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertFalse(any(e.get("domain") == "ads.example" for e in self.guard.events()))

    def test_safe_search_rewrites(self):
        for name, target in (("www.google.com", "forcesafesearch.google.com"),
                             ("www.youtube.com", "restrict.youtube.com"),
                             ("www.bing.com", "strict.bing.com")):
            status, answers = ksbox.dig(name)
            self.assertEqual(status, "NOERROR", name)
            self.assertEqual([(a[0], a[1], a[3]) for a in answers],
                             [(name + ".", 300, forwarded(target))], name)
        self.assertIn("forcesafesearch.google.com 1", self.resolver.queries())

    def test_tcp_and_ipv6_listeners(self):
        self.assertBlocked("bad.example", tcp=True)
        self.assertForwarded("example.net", tcp=True)
        self.assertBlocked("bad.example", server="::1")
        self.assertForwarded("example.net", server="::1")

    def test_servfail_when_the_resolver_is_down(self):
        self.resolver.silent = True
        try:
            status, answers = ksbox.dig("down.example", timeout=15)
        finally:
            self.resolver.silent = False
        self.assertEqual(status, "SERVFAIL")
        self.assertEqual(answers, [])
        # A blocked name needs no resolver.
        self.assertBlocked("bad.example")

    def test_status_shows_the_lists_and_policy(self):
        s = self.guard.status()
        self.assertEqual((s["listVersion"], s["listEntries"]), ("2026.12.01", 3))
        self.assertEqual((s["policyVersion"], s["level"], s["effectiveLevel"]), (4, 1, 1))


class Level2(DnsAtLevel):
    level = 2

    def test_suggestive_blocked_triggers_not(self):
        self.assertBlocked("suggestive.example")
        self.assertForwarded("trigger.example")


class Level3WithoutAdBlocking(DnsAtLevel):
    level = 3
    block_ads = False

    def test_every_category_but_ads(self):
        self.assertBlocked("suggestive.example")
        self.assertBlocked("trigger.example")
        self.assertForwarded("ads.example")
        self.assertForwarded("ok.example")


if __name__ == "__main__":
    ksbox.enter_private_network()
    unittest.main(verbosity=2)
