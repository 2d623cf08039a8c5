#!/usr/bin/python3
"""A real DCE/RPC client (impacket) against the runtime's test interface.

Run by rpc_impacket_test with the system Python: impacket_client.py PORT SCENARIO, where SCENARIO is
calls, syntaxes or auth. Stub data is built by hand: impacket's NDR classes do not place 8-aligned
structure arrays the way NDR requires. Prints one line per check; exits non-zero on the first failure.

impacket_client.py --serve runs one case per line of its standard input (PORT and SCENARIO separated
by a tab) in the one process and ends each with "@@end 0", or "@@end 1" after the failure.
"""
import struct
import sys

import case_server

try:
    from impacket import uuid as iuuid
    from impacket.dcerpc.v5 import rpcrt, transport
    from impacket.dcerpc.v5.rpcrt import DCERPCException
except ImportError as missing:
    sys.exit('python3-impacket is missing for %s (apt-get install python3-impacket): %s' % (sys.executable, missing))

IFACE_UUID = '3f1e9c2a-7b4d-4e8a-9c61-2d5f0a8b7e13'
IFACE = iuuid.uuidtup_to_bin((IFACE_UUID, '1.0'))
NDR = ('8a885d04-1ceb-11c9-9fe8-08002b104860', '2.0')
NDR64 = ('71710533-BEBA-4937-8319-B5DBEF9CCC36', '1.0')
FEATURE_NEGOTIATION = ('6cb71c2c-9812-4540-0300-000000000000', '1.0')
ADD, ECHO, GREET, TOTAL, DENIED, THROW, WHOAMI = range(7)


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print('ok', what)


def connect(port, credentials=None):
    t = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % port)
    if credentials:
        t.set_credentials(*credentials)
    dce = t.get_dce_rpc()
    dce.connect()
    return dce


def call(dce, opnum, stub, uuid=None):
    dce.call(opnum, stub, uuid)
    return dce.recv()


def expect_fault(dce, opnum, stub, name):
    try:
        call(dce, opnum, stub)
    except DCERPCException as e:
        check(name in str(e), 'op %d faults with %s (%s)' % (opnum, name, e))
        return
    raise AssertionError('op %d did not fault' % opnum)


def align(buf, n):
    return buf + b'\0' * ((n - len(buf) % n) % n)


def ndr_string(text):
    data = text.encode('ascii') + b'\0'
    return struct.pack('<III', len(data), 0, len(data)) + data


class Counter:
    """Counts the fragments impacket sends and receives on one connection."""

    def __init__(self, dce):
        self.t = dce.get_rpc_transport()
        self.sent = self.received = 0
        send, recv = self.t.send, self.t.recv

        def counting_send(data, forceWriteAndx=0, forceRecv=0):
            self.sent += 1
            return send(data, forceWriteAndx, forceRecv)

        def counting_recv(forceRecv=0, count=0):
            if count == rpcrt.MSRPCRespHeader._SIZE:
                self.received += 1
            return recv(forceRecv, count)

        self.t.send, self.t.recv = counting_send, counting_recv

    def reset(self):
        self.sent = self.received = 0


def add(dce, a, b):
    return struct.unpack('<i', call(dce, ADD, struct.pack('<ii', a, b)))[0]


def scenario_calls(port):
    dce = connect(port)
    dce.bind(IFACE)
    counter = Counter(dce)
    check(add(dce, 40, 2) == 42, 'Add(40, 2) = 42')

    answer = call(dce, GREET, ndr_string('Jan'))
    referent, maximum, offset, actual = struct.unpack_from('<IIII', answer)
    text = answer[16:16 + actual]
    check(referent != 0 and offset == 0 and actual == maximum and text == b'Witaj, Jan\0', 'Greet: a unique string')
    check(call(dce, GREET, ndr_string('')) == b'\0\0\0\0', 'Greet: a null pointer')

    records = [(1, 12.5, b'Chleb'), (2, 3.25, b'Mleko 3,2%'), (3, 100.0, b'Kawa')]
    stub = struct.pack('<iI', len(records), len(records))
    for rid, amount, name in records:
        stub = align(stub, 8)
        stub += struct.pack('<i', rid)
        stub = align(stub, 8)
        stub += struct.pack('<d', amount) + name.ljust(12, b'\0')
    total, count = struct.unpack('<di', call(dce, TOTAL, stub))
    check(total == 115.75 and count == 3, 'Total over an 8-aligned record array')

    data = bytes((i * 7) & 0xFF for i in range(20000))
    dce.set_max_fragment_size(256)
    counter.reset()
    answer = call(dce, ECHO, struct.pack('<iI', len(data), len(data)) + data)
    dce.set_max_fragment_size(-1)
    n, m = struct.unpack_from('<iI', answer)
    back = answer[8:8 + m]
    (total,) = struct.unpack_from('<I', answer, len(align(answer[:8 + m], 4)))
    check(n == m == len(data) and back == data[::-1] and total == sum(data) & 0xFFFFFFFF,
          'Echo of 20000 bytes comes back reversed')
    check(counter.sent >= 70, 'the request went in %d small fragments' % counter.sent)
    check(counter.received >= 5, 'the response came in %d fragments' % counter.received)

    expect_fault(dce, 99, b'', 'nca_s_op_rng_error')
    expect_fault(dce, DENIED, b'', 'rpc_s_access_denied')
    expect_fault(dce, ECHO, struct.pack('<iI', 1000, 1000) + b'abc', 'rpc_x_bad_stub_data')
    expect_fault(dce, THROW, b'', 'nca_s_fault_unspec')
    check(add(dce, -5, 3) == -2, 'the connection serves calls after faults')

    obj = iuuid.string_to_bin('0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9')
    answer = call(dce, WHOAMI, b'', obj)
    check(struct.unpack_from('<i', answer)[0] == 1 and answer[4:20] == obj, 'the object UUID reaches the procedure')

    second = dce.alter_ctx(IFACE)
    check(add(second, 1, 1) == 2, 'a second context from alter_context serves calls')
    dce.disconnect()


def bind_pdu(contexts):
    bind = rpcrt.MSRPCBind()
    for ctx_id, (abstract, transfer) in enumerate(contexts):
        item = rpcrt.CtxItem()
        item['ContextID'] = ctx_id
        item['TransItems'] = 1
        item['AbstractSyntax'] = abstract
        item['TransferSyntax'] = iuuid.uuidtup_to_bin(transfer)
        bind.addCtxItem(item)
    packet = rpcrt.MSRPCHeader()
    packet['type'] = rpcrt.MSRPC_BIND
    packet['pduData'] = bind.getData()
    packet['call_id'] = 1
    return packet.get_packet()


def expect_bind_refused(port, iface, transfer, reason):
    dce = connect(port)
    try:
        dce.bind(iface, transfer_syntax=transfer)
    except DCERPCException as e:
        check(reason in str(e), 'bind refused: %s' % e)
        dce.disconnect()
        return
    raise AssertionError('bind was accepted')


def scenario_syntaxes(port):
    # As Windows clients offer: NDR, NDR64 and bind-time feature negotiation, one context each.
    dce = connect(port)
    t = dce.get_rpc_transport()
    t.send(bind_pdu([(IFACE, NDR), (IFACE, NDR64), (IFACE, FEATURE_NEGOTIATION)]))
    ack = rpcrt.MSRPCBindAck(t.recv())
    check(ack['type'] == rpcrt.MSRPC_BINDACK, 'bind_ack')
    check(ack['SecondaryAddr'] in (str(port), str(port).encode()), 'secondary address is the port (%r)' % ack['SecondaryAddr'])
    results = [(r['Result'], r['Reason'], r['TransferSyntax']) for r in ack.getCtxItems()]
    zeros = b'\0' * 20
    check(results[0] == (0, 0, iuuid.uuidtup_to_bin(NDR)), 'NDR context accepted')
    check(results[1] == (2, 2, zeros), 'NDR64 context: provider rejection, transfer syntax not supported')
    check(results[2] == (3, 0, zeros), 'feature negotiation acknowledged with no features')
    check(len(results) == 3, 'one result per context')
    dce.set_max_tfrag(ack['max_rfrag'])
    check(add(dce, 20, 22) == 42, 'calls on the NDR context')
    dce.disconnect()

    expect_bind_refused(port, IFACE, NDR64, 'proposed_transfer_syntaxes_not_supported')
    expect_bind_refused(port, iuuid.uuidtup_to_bin(('12345678-1234-1234-1234-123456789abc', '1.0')), NDR,
                        'abstract_syntax_not_supported')
    expect_bind_refused(port, iuuid.uuidtup_to_bin((IFACE_UUID, '2.0')), NDR, 'abstract_syntax_not_supported')


def scenario_auth(port):
    dce = connect(port, ('kasjer', 'haslo', 'SKLEP'))
    dce.set_auth_level(rpcrt.RPC_C_AUTHN_LEVEL_PKT_INTEGRITY)
    try:
        dce.bind(IFACE)
    except DCERPCException as e:
        check('Authentication type not recognized' in str(e), 'NTLMSSP bind refused: %s' % e)
        return
    raise AssertionError('authenticated bind was accepted')


def run(port, scenario):
    {'calls': scenario_calls, 'syntaxes': scenario_syntaxes, 'auth': scenario_auth}[scenario](int(port))
    print('done', scenario)


def main():
    if sys.argv[1] == '--serve':
        case_server.serve(run)
    else:
        run(sys.argv[1], sys.argv[2])


if __name__ == '__main__':
    main()
