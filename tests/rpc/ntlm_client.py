#!/usr/bin/python3
"""NTLM-authenticated calls from a real client (impacket) to the runtime's test interface.

Run by rpc_ntlm_impacket_test with the system Python:
    ntlm_client.py PORT SCENARIO USER DOMAIN PASSWORD
Prints one line per check; exits non-zero on the first failure. With --serve it runs one case per line
of its standard input (the five arguments separated by tabs) in the one process and ends each with
"@@end 0", or "@@end 1" after the failure. impacket does not check the server's
signatures or its sealing itself, so the script does: it records the bytes on the wire and verifies
every response fragment with the server-to-client keys (NTLMv2 extended session security).
"""
import hmac
import hashlib
import struct
import sys

import case_server

try:
    from impacket import ntlm
    from impacket import uuid as iuuid
    from impacket.dcerpc.v5 import rpcrt, transport
    from impacket.dcerpc.v5.rpcrt import DCERPCException
    from Cryptodome.Cipher import ARC4
except ImportError as missing:
    sys.exit('python3-impacket is missing for %s (apt-get install python3-impacket): %s' % (sys.executable, missing))

IFACE = iuuid.uuidtup_to_bin(('3f1e9c2a-7b4d-4e8a-9c61-2d5f0a8b7e13', '1.0'))
ADD, ECHO = 0, 1
CONNECT = rpcrt.RPC_C_AUTHN_LEVEL_CONNECT
INTEGRITY = rpcrt.RPC_C_AUTHN_LEVEL_PKT_INTEGRITY
PRIVACY = rpcrt.RPC_C_AUTHN_LEVEL_PKT_PRIVACY
LEVEL_NAMES = {CONNECT: 'connect', INTEGRITY: 'packet integrity', PRIVACY: 'packet privacy'}
PATTERN = b'PARAGON-FISKALNY-0123456789:'


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print('ok', what)


def hmac_md5(key, data):
    return hmac.new(key, data, hashlib.md5).digest()


class Wire:
    """Records the PDUs impacket sends and the bytes it receives on one connection."""

    def __init__(self, dce):
        self.t = dce.get_rpc_transport()
        self.sent = []
        self.received = b''
        self.tamper = None  # a function applied to the next request PDU sent
        send, recv = self.t.send, self.t.recv

        def recording_send(data, forceWriteAndx=0, forceRecv=0):
            data = bytes(data)
            if self.tamper and data[2] == rpcrt.MSRPC_REQUEST:
                data, self.tamper = self.tamper(bytearray(data)), None
            self.sent.append(bytes(data))
            return send(data, forceWriteAndx, forceRecv)

        def recording_recv(forceRecv=0, count=0):
            data = recv(forceRecv, count)
            self.received += data
            return data

        self.t.send, self.t.recv = recording_send, recording_recv

    def received_pdus(self):
        pdus, at = [], 0
        while at + 16 <= len(self.received):
            (length,) = struct.unpack_from('<H', self.received, at + 8)
            pdus.append(self.received[at:at + length])
            at += length
        return pdus


class ServerKeys:
    """The server-to-client signing key and sealing stream of a bound connection."""

    def __init__(self, dce):
        key = dce.get_session_key()
        flags = dce._DCERPC_v5__flags
        check(flags & ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY and flags & ntlm.NTLMSSP_NEGOTIATE_KEY_EXCH,
              'extended session security with key exchange negotiated')
        self.sign = ntlm.SIGNKEY(flags, key, 'Server')
        self.seal = ARC4.new(ntlm.SEALKEY(flags, key, 'Server'))
        self.seq = 0

    def open(self, pdu, level):
        """Verifies a response fragment's signature (unsealing it first at privacy); its stub."""
        frag_len, auth_len = struct.unpack_from('<HH', pdu, 8)
        check(auth_len == 16 and pdu[frag_len - 24] == 10 and pdu[frag_len - 23] == level,
              'response fragment carries an NTLM verifier at its level')
        body = pdu[24:frag_len - 24]
        plain = self.seal.decrypt(body) if level == PRIVACY else body
        mac = hmac_md5(self.sign, struct.pack('<I', self.seq) + pdu[:24] + plain + pdu[frag_len - 24:frag_len - 16])
        expected = struct.pack('<I', 1) + self.seal.encrypt(mac[:8]) + struct.pack('<I', self.seq)
        check(pdu[frag_len - 16:frag_len] == expected, 'server signature %d verifies' % self.seq)
        self.seq += 1
        return plain[:len(plain) - pdu[frag_len - 22]]


def connect(port, credentials=None, level=None):
    t = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % port)
    if credentials is not None:
        t.set_credentials(*credentials)
    dce = t.get_dce_rpc()
    if level is not None:
        dce.set_auth_level(level)
    dce.connect()
    return dce


def bound(port, credentials, level):
    dce = connect(port, credentials, level)
    wire = Wire(dce)
    dce.bind(IFACE)
    return dce, wire


def call(dce, opnum, stub):
    dce.call(opnum, stub)
    return dce.recv()


def add(dce, a, b):
    return struct.unpack('<i', call(dce, ADD, struct.pack('<ii', a, b))[:4])[0]


def echo(dce, data):
    answer = call(dce, ECHO, struct.pack('<iI', len(data), len(data)) + data)
    n, m = struct.unpack_from('<iI', answer)
    return answer[8:8 + m]


def expect_denied(what, action):
    try:
        action()
    except DCERPCException as e:
        check('rpc_s_access_denied' in str(e), '%s: refused with access denied (%s)' % (what, e))
        return
    raise AssertionError('%s was served' % what)


def scenario_levels(port, credentials):
    """Calls at connect, integrity and privacy; every signed response fragment is checked."""
    for level in (CONNECT, INTEGRITY, PRIVACY):
        name = LEVEL_NAMES[level]
        dce, wire = bound(port, credentials, level)
        keys = ServerKeys(dce) if level != CONNECT else None
        check(add(dce, 40, 2) == 42, '%s: Add(40, 2) = 42' % name)
        data = PATTERN * 400  # a request and a response in several fragments
        check(echo(dce, data) == data[::-1], '%s: Echo of %d bytes' % (name, len(data)))
        check(add(dce, -5, 3) == -2, '%s: a third call' % name)
        responses = [p for p in wire.received_pdus() if p[2] == rpcrt.MSRPC_RESPONSE]
        check(len(responses) >= 4, '%s: %d response fragments' % (name, len(responses)))
        if keys:
            for pdu in responses:
                keys.open(pdu, level)
        else:
            check(all(struct.unpack_from('<H', p, 10)[0] == 0 for p in responses), 'connect: no verifiers')
        dce.disconnect()


def scenario_minimum(port, credentials):
    """The server requires packet integrity."""
    dce, _ = bound(port, credentials, CONNECT)
    expect_denied('a connect-level call', lambda: add(dce, 1, 1))
    dce.disconnect()
    dce = connect(port)
    dce.bind(IFACE)
    expect_denied('a call without authentication', lambda: add(dce, 1, 1))
    dce.disconnect()
    for level in (INTEGRITY, PRIVACY):
        dce, _ = bound(port, credentials, level)
        check(add(dce, 20, 22) == 42, '%s call served' % LEVEL_NAMES[level])
        dce.disconnect()


def scenario_no_auth(port, credentials):
    dce = connect(port)
    dce.bind(IFACE)
    expect_denied('a call without authentication', lambda: add(dce, 1, 1))
    dce.disconnect()


def scenario_refused_logon(port, credentials):
    """Wrong password or unknown user: the bind goes through, the first call is refused."""
    dce, _ = bound(port, credentials, INTEGRITY)
    expect_denied('a call after a refused logon', lambda: add(dce, 1, 1))
    dce.disconnect()


def scenario_tampered(port, credentials):
    dce, wire = bound(port, credentials, INTEGRITY)
    check(add(dce, 1, 2) == 3, 'a signed call')

    def flip(pdu):
        pdu[24] ^= 0x01  # the first stub byte, after signing
        return bytes(pdu)

    wire.tamper = flip
    expect_denied('a request changed after signing', lambda: add(dce, 1, 2))
    dce.disconnect()


def scenario_replay(port, credentials):
    dce, wire = bound(port, credentials, INTEGRITY)
    check(add(dce, 5, 6) == 11, 'a signed call')
    replayed = [p for p in wire.sent if p[2] == rpcrt.MSRPC_REQUEST][-1]

    def again():
        wire.t.send(replayed)
        dce.recv()

    expect_denied('the same signed request sent again', again)
    dce.disconnect()


def scenario_sealed(port, credentials):
    data = PATTERN * 40
    dce, wire = bound(port, credentials, INTEGRITY)
    check(echo(dce, data) == data[::-1], 'integrity: Echo')
    sent = b''.join(wire.sent)
    check(PATTERN in sent and PATTERN[::-1] in wire.received, 'integrity: the stub is plain on the wire both ways')
    dce.disconnect()

    dce, wire = bound(port, credentials, PRIVACY)
    keys = ServerKeys(dce)
    check(echo(dce, data) == data[::-1], 'privacy: Echo comes back unsealed')
    sent = b''.join(wire.sent)
    check(PATTERN not in sent and PATTERN[:8] not in sent, 'privacy: the request stub is sealed on the wire')
    check(PATTERN[::-1][:8] not in wire.received and PATTERN[:8] not in wire.received,
          'privacy: the response stub is sealed on the wire')
    stub = b''.join(keys.open(p, PRIVACY) for p in wire.received_pdus() if p[2] == rpcrt.MSRPC_RESPONSE)
    check(data[::-1] in stub, 'privacy: the sealed response opens with the server-to-client keys')
    dce.disconnect()


def scenario_ntlmv1(port, credentials):
    dce = connect(port, credentials, INTEGRITY)
    dce.get_rpc_transport().doesSupportNTLMv2 = lambda: False
    dce.bind(IFACE)
    expect_denied('a call after an NTLMv1 logon', lambda: add(dce, 1, 1))
    dce.disconnect()


def scenario_anonymous(port, credentials):
    dce, _ = bound(port, ('', '', ''), CONNECT)
    expect_denied('a call after an anonymous logon', lambda: add(dce, 1, 1))
    dce.disconnect()


def with_mic(corrupt):
    """Makes impacket send the version and a MIC, announced in MsvAvFlags, as Windows clients do.

    Returns what puts impacket back as it was, for the cases that follow in the same process."""
    type1_plain, type3_plain, av_get = ntlm.getNTLMSSPType1, ntlm.getNTLMSSPType3, ntlm.AV_PAIRS.getData
    version = ntlm.VERSION()
    version['ProductMajorVersion'], version['ProductBuild'] = 10, 19045
    version_bytes = version.getData()

    def type1(*args, **kwargs):
        message = type1_plain(*args, **kwargs)
        message['os_version'] = version_bytes
        return message

    def av_pairs_with_mic_flag(self):
        self.fields[ntlm.NTLMSSP_AV_FLAGS] = (4, struct.pack('<I', 2))
        return av_get(self)

    def type3(type1_message, type2, *args, **kwargs):
        ntlm.AV_PAIRS.getData = av_pairs_with_mic_flag
        try:
            message, key = type3_plain(type1_message, type2, *args, **kwargs)
        finally:
            ntlm.AV_PAIRS.getData = av_get
        check(message['flags'] & ntlm.NTLMSSP_NEGOTIATE_VERSION, 'version negotiated')
        message['Version'] = version_bytes
        message['MIC'] = b'\0' * 16
        mic = hmac_md5(key, type1_message.getData() + type2 + message.getData())
        if corrupt:
            mic = bytes([mic[0] ^ 1]) + mic[1:]
        message['MIC'] = mic
        return message, key

    ntlm.getNTLMSSPType1, ntlm.getNTLMSSPType3 = type1, type3

    def restore():
        ntlm.getNTLMSSPType1, ntlm.getNTLMSSPType3 = type1_plain, type3_plain

    return restore


def scenario_mic(port, credentials):
    restore = with_mic(False)
    try:
        dce, _ = bound(port, credentials, PRIVACY)
        check(add(dce, 2, 2) == 4, 'a call after a logon with a MIC')
        dce.disconnect()
    finally:
        restore()


def scenario_bad_mic(port, credentials):
    restore = with_mic(True)
    try:
        dce, _ = bound(port, credentials, INTEGRITY)
        expect_denied('a call after a logon whose MIC does not verify', lambda: add(dce, 1, 1))
        dce.disconnect()
    finally:
        restore()


SCENARIOS = {
    'levels': scenario_levels,
    'minimum': scenario_minimum,
    'no-auth': scenario_no_auth,
    'refused-logon': scenario_refused_logon,
    'tampered': scenario_tampered,
    'replay': scenario_replay,
    'sealed': scenario_sealed,
    'ntlmv1': scenario_ntlmv1,
    'anonymous': scenario_anonymous,
    'mic': scenario_mic,
    'bad-mic': scenario_bad_mic,
}


def run(port, scenario, user, domain, password):
    SCENARIOS[scenario](int(port), (user, password, domain))
    print('done', scenario)


def main():
    if sys.argv[1] == '--serve':
        case_server.serve(run)
    else:
        run(*sys.argv[1:6])


if __name__ == '__main__':
    main()
