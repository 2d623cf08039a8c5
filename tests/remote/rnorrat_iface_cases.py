#!/usr/bin/python3
"""The R_Norrat stubs against a real client: impacket with NTLM, calling a test server whose handler
records what it receives (rnorrat_impacket_test). Run with the system Python:
    rnorrat_iface_cases.py PORT SCENARIO USER DOMAIN PASSWORD
or with --serve, one case per line of standard input (see tests/rpc/case_server.py). The values sent
here are the ones the C++ side checks in the handler's records.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'rpc'))
import case_server  # noqa: E402
import rnorrat_client as rn  # noqa: E402

from impacket.dcerpc.v5 import rpcrt  # noqa: E402
from impacket.dcerpc.v5.rpcrt import DCERPCException  # noqa: E402

LEVELS = {'integrity': rn.INTEGRITY, 'privacy': rn.PRIVACY}
# The handler's scripted answers (rnorrat_impacket_test.cpp).
ERROR_TEXT = 'Błąd drukarki: brak papieru'.encode('cp1250')
LONG_TEXT = (b'Linia-paragonu-0123456789;' * 800)[:20000]
CONFIG = rn.config(nDeviceType=266, nPort=0, nConnection=11, nTcpPort=5001, nOptions=273,
                   szDeviceId='Kasa 1', szHost='127.0.0.2', pfnProgress=0x12345678)


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print('ok', what)


def expect_fault(what, status_name, action):
    try:
        action()
    except DCERPCException as e:
        check(status_name in str(e), '%s: refused with %s (%s)' % (what, status_name, e))
        return
    raise AssertionError('%s was served' % what)


class PduCounter:
    """Counts the request fragments sent and the response fragments received on a connection."""

    def __init__(self, dce):
        t = dce.get_rpc_transport()
        self.requests, self.received = 0, b''
        send, recv = t.send, t.recv

        def counting_send(data, forceWriteAndx=0, forceRecv=0):
            if bytes(data)[2] == rpcrt.MSRPC_REQUEST:
                self.requests += 1
            return send(data, forceWriteAndx, forceRecv)

        def counting_recv(forceRecv=0, count=0):
            data = recv(forceRecv, count)
            self.received += data
            return data

        t.send, t.recv = counting_send, counting_recv

    def responses(self):
        n, at = 0, 0
        while at + 16 <= len(self.received):
            n += self.received[at + 2] == rpcrt.MSRPC_RESPONSE
            at += struct.unpack_from('<H', self.received, at + 8)[0]
        return n


def receipt(port, user, domain, password, level):
    dce = rn.connect(port, user, password, domain, LEVELS[level])
    rn.announce(dce, 'R_Norrat v8.60.8')
    lines = [rn.item(szName='Chleb żytni', dVatRate=8.0, dPrice=4.5, dQuantity=2.0, dValue=9.0, szUnit='szt'),
             rn.item(szName='Masło', dVatRate=23.0, dPrice=7.99, dQuantity=1.0, dValue=7.99, nKind=2,
                     szDescription=b'x' * 256)]
    hdr = rn.header(nHeaderKind=2, szBuyer=['Firma Zaręba', 'ul. Długa 5'], nLineCount=1, szText='NIP 1234563218')
    check(rn.fprn_open_bill(dce, CONFIG, lines, hdr) == 1, 'R_FPrnOpenBill with two lines')
    check(rn.fprn_is_done(dce, CONFIG) == 1, 'R_FPrnIsDone')
    check(rn.fprn_error(dce) == 1, 'R_FPrnError')
    check(rn.fprn_err_msg(dce) == ERROR_TEXT, 'R_FPrnErrMsg: the Windows-1250 text as it is')
    result, status, rates = rn.fprn_read_status(dce, CONFIG)
    check(result == 1 and status['nStatus1'] == 3 and status['szModel'] == b'Posnet Thermal' and
          status['szId'][1] == b'ABC12345678' and status['nCounter'][4] == 77, 'R_FPrnReadStatus: the status')
    check(rates == [23.0, 8.0, 5.0, 0.0, -1.0, 0.0, 0.0, 0.0], 'R_FPrnReadStatus: the rates')
    tot = rn.totals(dAmount=[16.99, 20.0], nPaymentKind=1, szPaymentName='Gotówka')
    ftr = rn.footer(nOpenDrawer=1, nLineCode=[1, 2, 3, 4, 5, 6], szLine=['Dziękujemy'])
    check(rn.fprn_end_bill(dce, CONFIG, tot, ftr) == 1, 'R_FPrnEndBill')
    dce.disconnect()


def every_procedure(port, user, domain, password, level):
    dce = rn.connect(port, user, password, domain, LEVELS[level])
    one = [rn.item(szName='A')]
    request = rn.nofisc(nKind=5, dAmount=12.5, dCashBack=2.25, szText='Płatność kartą')
    steps = [
        ('R_Announce', lambda: rn.announce(dce, 'Moduł zgodny: R_Norrat v8.60.8'), None),
        ('R_StopServer', lambda: rn.stop_server(dce), None),
        ('R_FPrnOpenBill', lambda: rn.fprn_open_bill(dce, CONFIG, one, rn.header()), 1),
        ('R_FPrnEndBill', lambda: rn.fprn_end_bill(dce, CONFIG, rn.totals(), rn.footer()), 1),
        ('R_FPrnCancelBill', lambda: rn.fprn_cancel_bill(dce, CONFIG), 1),
        ('R_FPrnOpenDrawer', lambda: rn.fprn_open_drawer(dce, CONFIG), 1),
        ('R_FPrnIsDone', lambda: rn.fprn_is_done(dce), 1),
        ('R_FPrnBreakJob', lambda: rn.fprn_break_job(dce), 1),
        ('R_FPrnError', lambda: rn.fprn_error(dce), 1),
        ('R_FPrnErrMsg', lambda: rn.fprn_err_msg(dce), ERROR_TEXT),
        ('R_FPrnReport', lambda: rn.fprn_report(dce, CONFIG, rn.report(nKind=1, szFrom='2026-12-01',
                                                                         szTo='2026-12-14')), 1),
        ('R_FPrnReadStatus', lambda: rn.fprn_read_status(dce, CONFIG)[0], 1),
        ('R_FPrnPrintItem', lambda: rn.fprn_print_item(dce, CONFIG, rn.item(szName='Woda', dPrice=1.5)), 1),
        ('R_FPrnPrintBill', lambda: rn.fprn_print_bill(dce, CONFIG, one, rn.header(), rn.totals(), rn.footer()), 1),
        ('R_FPrnCheckPLU', lambda: rn.fprn_check_plu(dce, CONFIG, rn.plu(szName='Woda', dVatRate=8.0), 5), 1),
        ('R_FPrnPrintNoFisc', lambda: rn.fprn_print_no_fisc(dce, CONFIG, request), 1),
        ('R_FPrnToDo', lambda: rn.fprn_to_do(dce, CONFIG, 3), 1),
        ('R_FPrnPgm', lambda: rn.fprn_pgm(dce, CONFIG, 4, rn.pgm(szText1='VAT', nValue1=9)), 1),
        ('R_FPrnReadVAT', lambda: rn.fprn_read_vat(dce, CONFIG), (1, [23.0, 8.0, 5.0, 0.0, -1.0, 0.0, 0.0, 0.0])),
        ('R_EftDoTransaction', lambda: rn.eft_do_transaction(dce, CONFIG, request), 1),
        ('R_EftGetTransactionResponse', lambda: rn.eft_get_transaction_response(dce, 2), ERROR_TEXT),
        ('R_EftIsDone', lambda: rn.eft_is_done(dce), 1),
        ('R_EftBreakJob', lambda: rn.eft_break_job(dce), 1),
        ('R_EftError', lambda: rn.eft_error(dce), 1),
        ('R_EftErrMsg', lambda: rn.eft_err_msg(dce), ERROR_TEXT),
        ('R_EftReport', lambda: rn.eft_report(dce, CONFIG, rn.report(nKind=0)), 1),
        ('R_EftReadStatus', lambda: rn.eft_read_status(dce, CONFIG)[0], 1),
    ]
    for name, action, expected in steps:
        check(action() == expected, name)
    dce.disconnect()


def fragments(port, user, domain, password, level):
    dce = rn.connect(port, user, password, domain, LEVELS[level])
    counter = PduCounter(dce)
    lines = [rn.item(szName='Pozycja %d' % (i + 1), dPrice=i + 0.25, dQuantity=1.0) for i in range(300)]
    check(rn.fprn_print_bill(dce, CONFIG, lines, rn.header(szText='Nagłówek'), rn.totals(dAmount=[1.5]),
                             rn.footer(szLine=['Stopka'])) == 1, 'R_FPrnPrintBill with 300 lines')
    check(counter.requests > 10, 'the request went in %d fragments' % counter.requests)
    check(rn.fprn_err_msg(dce) == LONG_TEXT, 'R_FPrnErrMsg: a text of %d bytes' % len(LONG_TEXT))
    check(counter.responses() > 3, 'the answers came in %d fragments' % counter.responses())
    dce.disconnect()


def no_auth(port, user, domain, password, level):
    # The runtime closes a connection after refusing it a call: one connection per attempt.
    for name, action in (('R_FPrnIsDone', rn.fprn_is_done), ('R_StopServer', rn.stop_server)):
        dce = rn.connect(port)
        expect_fault('%s without authentication' % name, 'rpc_s_access_denied', lambda: action(dce))
        dce.disconnect()


def refused_logon(port, user, domain, password, level):
    dce = rn.connect(port, user, password, domain, LEVELS[level])
    expect_fault('R_FPrnIsDone after a refused logon', 'rpc_s_access_denied', lambda: rn.fprn_is_done(dce))
    dce.disconnect()


def opnum_27(port, user, domain, password, level):
    dce = rn.connect(port, user, password, domain, LEVELS[level])
    for opnum in (27, 28, 0xFFFF):
        expect_fault('operation %d' % opnum, 'nca_s_op_rng_error', lambda: rn.call(dce, opnum, b'\0' * 360))
    check(rn.fprn_is_done(dce) == 1, 'the connection serves on')
    dce.disconnect()


def bad_stub(port, user, domain, password, level):
    dce = rn.connect(port, user, password, domain, LEVELS[level])
    three = [rn.item(szName='L%d' % i) for i in range(3)]
    cases = [
        ('a maximum count of 3 with a count of 2', lambda: rn.fprn_open_bill(dce, CONFIG, three, rn.header(), count=2)),
        ('a count of -1', lambda: rn.fprn_print_bill(dce, CONFIG, [], rn.header(), rn.totals(), rn.footer(),
                                                      count=-1, max_count=0xFFFFFFFF)),
        ('a configuration cut short', lambda: rn.call(dce, 4, b'\0' * 359)),
    ]
    for what, action in cases:
        expect_fault(what, 'rpc_x_bad_stub_data', action)
    check(rn.fprn_is_done(dce) == 1, 'the connection serves on')
    dce.disconnect()


SCENARIOS = {
    'receipt': receipt,
    'every-procedure': every_procedure,
    'fragments': fragments,
    'no-auth': no_auth,
    'refused-logon': refused_logon,
    'opnum-27': opnum_27,
    'bad-stub': bad_stub,
}


def run(port, scenario, level, user, domain, password):
    SCENARIOS[scenario](int(port), user, domain, password, level)
    print('done', scenario)


def main():
    if sys.argv[1] == '--serve':
        case_server.serve(run)
    else:
        run(*sys.argv[1:7])


if __name__ == '__main__':
    main()
