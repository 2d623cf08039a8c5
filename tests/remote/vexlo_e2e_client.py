"""A remote workstation of the server, played by python3-impacket with the R_Norrat client stubs.

Each case logs on with NTLM and calls the server as an ERP would: vexlo_e2e_client.py --serve reads one
case a line (port, user, password, domain, level, scenario, COM port, separated by tabs) and ends each
with "@@end 0", or "@@end 1" after the first failed check. The checks of what reached the printer are
the calling test's; this side checks what came back and prints it.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'rpc'))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import case_server  # noqa: E402
import rnorrat_client as rn  # noqa: E402

LEVELS = {'connect': rn.CONNECT, 'integrity': rn.INTEGRITY, 'privacy': rn.PRIVACY}
VERSION = 'R_Norrat v8.60.8'


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print('ok', what)


def wait_done(dce, is_done):
    """Polls until the job is done; a job that never ends is the test's time-out, not ours."""
    polls = 0
    while is_done(dce) != 1:
        polls += 1
    return polls


def sale(name, price, quantity=1, rate=23.0):
    return rn.item(szName=name, dVatRate=rate, dPrice=price, dDiscPrice=price, dQuantity=quantity,
                   dValue=price * quantity, dDiscValue=price * quantity, szUnit='szt')


def receipt(dce, cfg):
    rn.announce(dce, 'Sprzedaz ' + VERSION)
    lines = [sale('Chleb żytni', 4.50, 2), sale('Masło', 7.99)]
    check(rn.fprn_open_bill(dce, cfg, lines, rn.header()) == 1, 'R_FPrnOpenBill started the receipt')
    wait_done(dce, rn.fprn_is_done)
    check(rn.fprn_error(dce) == 0, 'the opening printed without an error')
    check(rn.fprn_print_item(dce, cfg, sale('Woda', 1.50, 4)) == 1, 'R_FPrnPrintItem started')
    wait_done(dce, rn.fprn_is_done)
    check(rn.fprn_error(dce) == 0, 'the line printed without an error')
    total = 9.00 + 7.99 + 6.00
    totals = rn.totals(dAmount=[total, total, 50.00])
    check(rn.fprn_end_bill(dce, cfg, totals, rn.footer(nExtraLines=1, szLine=['Dziekujemy'])) == 1,
          'R_FPrnEndBill started')
    wait_done(dce, rn.fprn_is_done)
    check(rn.fprn_error(dce) == 0, 'the receipt closed without an error')
    text = rn.fprn_err_msg(dce)
    check(text is not None, 'R_FPrnErrMsg answers a text')
    print('errmsg', text.decode('cp1250'))


def failed_receipt(dce, cfg):
    """The printer refuses the lines: the error code and its text come back, and the printer is free."""
    rn.announce(dce, VERSION)
    check(rn.fprn_open_bill(dce, cfg, [sale('Chleb', 4.50)], rn.header()) == 1, 'R_FPrnOpenBill started')
    wait_done(dce, rn.fprn_is_done)
    code = rn.fprn_error(dce)
    check(code != 0, 'the refused line gives an error code')
    text = rn.fprn_err_msg(dce)
    check(text, 'and a text')
    print('error', code, text.decode('cp1250'))


def bill300(dce, cfg):
    lines = [sale('Pozycja %d' % n, 1.00) for n in range(300)]
    totals = rn.totals(dAmount=[250.0, 250.0, 250.0])
    check(rn.fprn_print_bill(dce, cfg, lines, rn.header(), totals, rn.footer()) == 1,
          'R_FPrnPrintBill with 300 lines started')
    wait_done(dce, rn.fprn_is_done)
    check(rn.fprn_error(dce) == 0, 'the receipt printed without an error')


def two_workstations(port, user, password, domain, level, cfg):
    a = rn.connect(port, user, password, domain, level)
    b = rn.connect(port, user, password, domain, level)
    check(rn.fprn_open_bill(a, cfg, [sale('Chleb', 4.50)], rn.header()) == 1, 'A opened a receipt')
    wait_done(a, rn.fprn_is_done)
    check(rn.fprn_open_bill(b, cfg, [sale('Mleko', 3.20)], rn.header()) == 0, "B's receipt is refused")
    check(rn.fprn_open_drawer(b, cfg) == 0, "B's drawer is refused")
    check(rn.fprn_cancel_bill(b, cfg) == 1, 'B may cancel the receipt A left')
    wait_done(b, rn.fprn_is_done)
    check(rn.fprn_open_bill(b, cfg, [sale('Mleko', 3.20)], rn.header()) == 1, 'then B opens its own')
    wait_done(b, rn.fprn_is_done)
    a.disconnect()
    b.disconnect()


def reads(dce, cfg):
    result, status, rates = rn.fprn_read_status(dce, cfg)
    check(result == 1, 'R_FPrnReadStatus read')
    print('model', status['szModel'].decode('cp1250'))
    print('status rates', ' '.join('%g' % r for r in rates))
    wait_done(dce, rn.fprn_is_done)
    result, rates = rn.fprn_read_vat(dce, cfg)
    check(result == 1, 'R_FPrnReadVAT read')
    print('vat rates', ' '.join('%g' % r for r in rates))
    wait_done(dce, rn.fprn_is_done)


def card(dce, cfg):
    cfg = dict(cfg, nDeviceType=902)
    request = rn.nofisc(nKind=5, dAmount=42.50, szText1='Paragon 17')
    check(rn.eft_do_transaction(dce, cfg, request) == 1, 'R_EftDoTransaction started')
    wait_done(dce, rn.eft_is_done)
    check(rn.eft_error(dce) == 0, 'the transaction ended without an error')
    print('eftmsg', rn.eft_err_msg(dce).decode('cp1250'))
    for index in range(4):
        print('response', index, rn.eft_get_transaction_response(dce, index).decode('cp1250'))


def stop(port, user, password, domain, level):
    dce = rn.connect(port, user, password, domain, level)
    rn.stop_server(dce)
    dce.disconnect()
    print('stopped')


def run(port, user, password, domain, level, scenario, com):
    port, level = int(port), LEVELS[level]
    cfg = rn.config(nDeviceType=200, nPort=int(com))
    if scenario == 'two-workstations':
        return two_workstations(port, user, password, domain, level, cfg)
    if scenario == 'stop':
        return stop(port, user, password, domain, level)
    dce = rn.connect(port, user, password, domain, level)
    {'receipt': receipt, 'failed-receipt': failed_receipt, 'bill300': bill300, 'reads': reads,
     'card': card}[scenario](dce, cfg)
    dce.disconnect()
    print('done', scenario)


if __name__ == '__main__':
    if sys.argv[1] == '--serve':
        case_server.serve(run)
    else:
        run(*sys.argv[1:8])
