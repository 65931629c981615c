"""Adapter DNS and browser policies through the real program and the stand-in's files.

The stand-in keeps the adapters and the registry as files under KS_STANDIN_ROOT; editing the
adapter file is how this test changes DNS behind the service's back. The service looks again on
its next tick, 60 seconds after the first.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import ksbox  # noqa: E402

GUID = "{6B29FC40-CA47-1067-B31D-00DD0106%04X}"
PINNED4 = ["127.0.0.1", "1.1.1.3"]
PINNED6 = ["::1", "2606:4700:4700::1113"]


def utf16z(text):
    return (text.encode("utf-16-le") + b"\0\0").hex()


def dword(n, big=False):
    return n.to_bytes(4, "big" if big else "little").hex()


POLICIES = {
    "SOFTWARE\\Policies\\Google\\Chrome": {
        "DnsOverHttpsMode": "off", "ForceGoogleSafeSearch": 1, "ForceYouTubeRestrict": 2,
        "BrowserGuestModeEnabled": 0, "IncognitoModeAvailability": 1},
    "SOFTWARE\\Policies\\Microsoft\\Edge": {
        "DnsOverHttpsMode": "off", "ForceBingSafeSearch": 2, "ForceGoogleSafeSearch": 1,
        "ForceYouTubeRestrict": 2, "BrowserGuestModeEnabled": 0, "InPrivateModeAvailability": 1},
    "SOFTWARE\\Policies\\BraveSoftware\\Brave": {
        "DnsOverHttpsMode": "off", "ForceGoogleSafeSearch": 1, "ForceYouTubeRestrict": 2,
        "BrowserGuestModeEnabled": 0, "IncognitoModeAvailability": 1, "TorDisabled": 1},
    "SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS": {"Enabled": 0, "Locked": 1},
    "SOFTWARE\\Policies\\Mozilla\\Firefox": {"DisablePrivateBrowsing": 1},
}
FORCE_INSTALL_KEYS = ("SOFTWARE\\Policies\\Microsoft\\Edge\\ExtensionInstallForcelist",
                      "SOFTWARE\\Policies\\Mozilla\\Firefox\\Extensions\\Install",
                      "SOFTWARE\\Policies\\Mozilla\\Firefox\\Extensions\\Locked")


class Protection(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.resolver = ksbox.FakeResolver()
        adapters = [
            ksbox.adapter(GUID % 1),                                  # automatic DNS: pinned
            ksbox.adapter(GUID % 2, status=2),                        # down: left alone
            ksbox.adapter(GUID % 3, if_type=24),                      # loopback: left alone
            ksbox.adapter(GUID % 4, if_type=131),                     # tunnel: left alone
            ksbox.adapter(GUID % 5, dnsIpv4=["127.0.0.1", "9.9.9.9"]),  # already pinned
            ksbox.adapter(GUID % 6, ipv6=False),                      # IPv4 only: still pinned
            ksbox.adapter("Wi-Fi"),                                   # no GUID: skipped
            ksbox.adapter(GUID % 8, dnsIpv4=["1.1.1.3", "127.0.0.1"]),  # resolver promoted
        ]
        # Values already there: an equal text of another text type stays, a DWORD in place of a
        # text is replaced, and a value of someone else's stays.
        registry = {
            "SOFTWARE\\Policies\\Google\\Chrome": {
                "DnsOverHttpsMode": {"type": "REG_EXPAND_SZ", "data": utf16z("off")},
                "ForceGoogleSafeSearch": {"type": "REG_DWORD_BIG_ENDIAN", "data": dword(1, True)},
                "SomethingElse": {"type": "REG_DWORD", "data": dword(7)}},
            "SOFTWARE\\Policies\\Microsoft\\Edge": {
                "DnsOverHttpsMode": {"type": "REG_DWORD", "data": dword(0)}},
        }
        cls.guard = ksbox.Guard(adapters=adapters, registry=registry)
        cls.guard.start()

    @classmethod
    def tearDownClass(cls):
        try:
            assert cls.guard.stop() == 0
        finally:
            cls.guard.close()
            cls.resolver.close()

    def test_1_adapters_pinned_at_start(self):
        got = {a["name"]: (a["dnsIpv4"], a["dnsIpv6"]) for a in self.guard.adapters()}
        self.assertEqual(got[GUID % 1], (PINNED4, PINNED6))
        for n in (2, 3, 4):
            self.assertEqual(got[GUID % n], (None, None), n)
        self.assertEqual(got[GUID % 5], (["127.0.0.1", "9.9.9.9"], None))
        self.assertEqual(got[GUID % 6], (PINNED4, None))
        self.assertEqual(got["Wi-Fi"], (None, None))
        self.assertEqual(got[GUID % 8], (PINNED4, PINNED6))
        s = self.guard.status()
        self.assertEqual((s["dnsOk"], s["lastError"]), (True, None))
        self.assertEqual(self.guard.events(), [])  # pins found at start are not tampering

    def test_2_browser_policies(self):
        keys = self.guard.registry()
        written = 0
        for key, values in POLICIES.items():
            for name, value in values.items():
                stored = keys[key][name]
                if key.endswith("Chrome") and name == "DnsOverHttpsMode":
                    self.assertEqual(stored, {"type": "REG_EXPAND_SZ", "data": utf16z("off")})
                elif key.endswith("Chrome") and name == "ForceGoogleSafeSearch":
                    self.assertEqual(stored["type"], "REG_DWORD_BIG_ENDIAN")
                elif isinstance(value, str):
                    self.assertEqual(stored, {"type": "REG_SZ", "data": utf16z(value)}, name)
                else:
                    self.assertEqual(stored, {"type": "REG_DWORD", "data": dword(value)}, name)
                written += 1
        for key in FORCE_INSTALL_KEYS:
            self.assertEqual(keys[key]["4782"]["type"], "REG_SZ")
            written += 1
        self.assertEqual(written, 23)
        edge_list = bytes.fromhex(keys[FORCE_INSTALL_KEYS[0]]["4782"]["data"]).decode("utf-16-le")
        self.assertEqual(len(edge_list.rstrip("\0")), 88)
        self.assertIn(";https://", edge_list)
        self.assertEqual(keys["SOFTWARE\\Policies\\Google\\Chrome"]["SomethingElse"]["data"],
                         dword(7))
        self.assertIn("SOFTWARE\\Policies", keys)  # parents exist as keys too

    def test_3_dns_changed_behind_our_back_is_put_back_and_reported(self):
        adapters = self.guard.adapters()
        adapters[0]["dnsIpv4"] = ["8.8.8.8"]
        self.guard.write_adapters(adapters)
        self.guard.wait_for(lambda: self.guard.adapters()[0]["dnsIpv4"] == PINNED4,
                            "the next tick to pin the adapter again", 90)
        self.guard.wait_for(lambda: self.guard.events(), "the tamper event", 10)
        events = self.guard.events()
        self.assertEqual([e["type"] for e in events], ["tamper_dns_changed"])
        self.assertNotIn("domain", events[0])
        self.assertNotIn("category", events[0])
        self.assertEqual(self.guard.status()["dnsOk"], True)


if __name__ == "__main__":
    ksbox.enter_private_network()
    unittest.main(verbosity=2)
