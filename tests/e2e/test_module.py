"""The module's settings and failure paths in the real snmpd: where the link
socket binds and where cold starts go (through the real settings library),
a base port already taken, and the trace sink's two places."""

import socket
import unittest

import zubx_harness as h

h.enter_namespace()

# One object, so the load registers something and sends its cold starts.
MIBDEF = "modInteger 22.1 INTEGER read-only\n"
PEER_REGISTER = "-----zubX:\nsubMIB 22 will be sent on port 25376 to peer\n"


def reset():
    for path in (h.DEBUG_LOG_DIR, "/opt/norvel", "/opt/orel"):
        h.remove_tree(path)
    h.write_file(h.PRIMARY_MIBDEF, MIBDEF)


class LinkSettings(unittest.TestCase):
    def setUp(self):
        reset()

    def test_settings_choose_address_and_ports(self):
        # (settings file, link socket address, base port)
        cases = [
            (None, "127.0.0.1", h.BASE_PORT),
            ("zubXSocketBase 26000\n", "127.0.0.1", 26000),
            ("zubXSocketIf 127.0.0.2\n", "127.0.0.2", h.BASE_PORT),
            ("# both\nzubXSocketBase 30000\nzubXSocketIf 127.0.0.3\n", "127.0.0.3", 30000),
            ("zubXSocketIf lo\n", "127.0.0.1", h.BASE_PORT),  # an interface name
        ]
        for settings, address, base in cases:
            with self.subTest(settings=settings):
                # The first and the last subagent port get a cold start.
                with h.UdpPeer(base + 1, address) as first, h.UdpPeer(base + 18, address) as last, \
                        h.Snmpd(settings=settings) as agent:
                    self.assertTrue(h.udp_port_bound(base, address), h.ss_udp_listeners())
                    agent.wait_log("zubX: sent ColdStarts on ports %d to %d" % (base + 1, base + 18))
                    for peer in (first, last):
                        raw = peer.recv(timeout=5)
                        self.assertIsNotNone(raw, "no COLD_START on %s:%d" % (address, peer.port))
                        self.assertEqual(raw, h.pack_message(command=h.COLD_START, port=peer.port))
                        self.assertEqual(peer.last_sender, (address, base))
                    agent.assert_serving()

    def test_sighup_rereads_changed_settings(self):
        # Each reload maps the object anew, so the cached settings go with it.
        with h.Snmpd(settings="zubXSocketBase 26000\n") as agent:
            self.assertTrue(h.udp_port_bound(26000))
            with open(agent.settings_path, "w") as f:
                f.write("zubXSocketBase 27000\n")
            agent.sighup()
            self.assertTrue(h.udp_port_bound(27000), h.ss_udp_listeners())
            self.assertFalse(h.udp_port_bound(26000), h.ss_udp_listeners())
            agent.assert_serving()

    def test_base_port_taken_then_freed_by_a_reload(self):
        holder = h.UdpPeer(h.BASE_PORT)
        with h.Snmpd() as agent:
            agent.wait_log("zubX: bind() failed: Address already in use (errno=98)")
            # Nothing registered: the arc is empty and no subagent is told to register.
            self.assertNotIn("sent ColdStarts", agent.log())
            self.assertNotIn(".1.3.6.1.4.1.749.22", agent.walk(h.ENTERPRISE).out)
            agent.assert_serving()

            holder.close()
            agent.dlmod_unload()
            # The failed load closed its socket: snmpd watches none of ours.
            agent.wait_log("zubX: unregister_readf failed")
            agent.dlmod_load()
            self.assertTrue(h.udp_port_bound(h.BASE_PORT))
            agent.wait_log("zubX: sent ColdStarts on ports")
            agent.assert_serving()


class TraceSink(unittest.TestCase):
    """DBG_PEER trace of a REGISTER lands on standard error with bit 1 and in
    the debug log file without it."""

    def setUp(self):
        reset()

    def test_register_trace_goes_to_the_chosen_sink(self):
        for debug, in_stderr, in_file in (("9", True, False), ("8", False, True), ("0", False, False)):
            with self.subTest(ZUBXDEBG=debug):
                h.make_dir(h.DEBUG_LOG_DIR)
                h.remove_file(h.DEBUG_LOG)
                with h.Snmpd(debug=debug) as agent, h.UdpPeer() as peer:
                    # A REGISTER names a subagent port: base + 1 to base + 18.
                    peer.send(h.BASE_PORT, h.pack_message(command=h.REGISTER, reg_name="peer",
                                                          reg_port=h.BASE_PORT + 1, reg_submib=22, reg_pid=1))
                    agent.wait_log("zubX: subMIB 22 will be sent on port 25376 to peer")
                    file_text = h.read_file(h.DEBUG_LOG) if in_file else ""
                    self.assertEqual(PEER_REGISTER in agent.stderr(), in_stderr, agent.stderr())
                    self.assertEqual(PEER_REGISTER in file_text, in_file, file_text)
                    agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
