"""A client of the R_Norrat interface built on impacket, with the stubs written by hand.

Import it (the folder on sys.path) and call one function per procedure on a bound connection:

    import rnorrat_client as rn
    dce = rn.connect(port, 'kasjer', 'haslo', 'SKLEP', rn.INTEGRITY)
    rn.announce(dce, 'R_Norrat v8.60.8')
    result = rn.fprn_open_bill(dce, rn.config(nDeviceType=1), [rn.item(szName='Chleb')], rn.header())
    while rn.fprn_is_done(dce) != 1: ...

Records are dicts keyed by the library's field names; missing fields are 0 or empty. Texts are given as
str (encoded to Windows-1250) or bytes (sent as they are) and are cut to fit their arrays; a text that
fills its array exactly goes without a NUL, as a careless client might send it. Out records come back as
dicts with the texts as bytes up to their first NUL (the array's whole bytes under the key + '_raw').

The wire form: each record is an NDR structure (members at their natural alignment; a record holding a
double starts at a multiple of 8); records are top-level reference pointers (no referent id); a line
array is a conformant array (maximum count, alignment to 8, elements 652 bytes apart) followed by its
count; a string result is a unique pointer to a conformant varying string.
"""
import struct

try:
    from impacket import uuid as iuuid
    from impacket.dcerpc.v5 import rpcrt, transport
except ImportError as missing:  # pragma: no cover
    raise SystemExit('python3-impacket is missing (apt-get install python3-impacket): %s' % missing)

IFACE = iuuid.uuidtup_to_bin(('906b0ce0-c70b-1067-b317-00dd010662da', '1.0'))
CONNECT = rpcrt.RPC_C_AUTHN_LEVEL_CONNECT
INTEGRITY = rpcrt.RPC_C_AUTHN_LEVEL_PKT_INTEGRITY
PRIVACY = rpcrt.RPC_C_AUTHN_LEVEL_PKT_PRIVACY

# Members in the interface's order: 'l' a 32-bit long, 'd' a double, an int n a char[n], a tuple
# (kind, count) an array of them.
CONFIG = [('nDeviceType', 'l'), ('nPort', 'l'), ('nBaud', 'l'), ('nReserved1', 'l'), ('nReserved2', 'l'),
          ('nConnection', 'l'), ('nTcpPort', 'l'), ('nReserved3', 'l'), ('nOptions', 'l'),
          ('szDeviceId', 64), ('szHost', 256), ('pfnProgress', 'l')]
ITEM = [('szName', 48), ('dVatRate', 'd'), ('dPrice', 'd'), ('dDiscPrice', 'd'), ('dQuantity', 'd'),
        ('dValue', 'd'), ('dDiscValue', 'd'), ('dPackaging', 'd'), ('dDiscount', 'd'), ('nKind', 'l'),
        ('nQtyFormat', 'l'), ('szUnit', 16), ('szDescription', 256), ('nReserved', 'l'), ('szReserved', 256)]
HEADER = [('nHeaderKind', 'l'), ('szBuyer', (64, 5)), ('nLineCount', 'l'), ('szLine', (64, 7)),
          ('szText', 1024), ('nHeaderFlags', 'l')]
TOTALS = [('dAmount', ('d', 10)), ('nPaymentKind', 'l'), ('szPaymentName', 64), ('szCode', 32),
          ('szText', 2048)]
FOOTER = [('nEnd1', 'l'), ('nEnd2', 'l'), ('nOpenDrawer', 'l'), ('nDrawerDelayMs', 'l'), ('nEnd3', 'l'),
          ('nEnd4', 'l'), ('nExtraLines', 'l'), ('nLineCode', ('l', 6)), ('szLine', (64, 11))]
REPORT = [('nKind', 'l'), ('nFrom', 'l'), ('nTo', 'l'), ('szFrom', 16), ('szTo', 16)]
PLU = [('szName', 32), ('dVatRate', 'd'), ('nSlot', 'l')]
NOFISC = [('nKind', 'l'), ('szText1', 40), ('szText2', 32), ('szText3', 16), ('szLine', (32, 4)),
          ('dAmount', 'd'), ('dCashBack', 'd'), ('szText', 1024)]
PGM = [('szText1', 16), ('szText2', 16), ('nValue1', 'l'), ('nValue2', 'l'), ('nValue3', 'l'), ('szShort', 8),
       ('nValue4', 'l'), ('nValue5', 'l'), ('nValue6', 'l'), ('nValue7', 'l'), ('szLine', (64, 6))]
STATUS = [('nStatus1', 'l'), ('nStatus2', 'l'), ('szModel', 32), ('szId', (16, 5)), ('nValue', ('l', 4)),
          ('szText', 16), ('nCounter', ('l', 5))]
VAT = [('dRate', ('d', 8))]


def _members(spec):
    """(name, index or None, kind) per scalar member."""
    for name, kind in spec:
        if isinstance(kind, tuple):
            for i in range(kind[1]):
                yield name, i, kind[0]
        else:
            yield name, None, kind


def _natural(kind):
    return {'l': 4, 'd': 8}.get(kind, 1)


def alignment(spec):
    return max(_natural(kind) for _, _, kind in _members(spec))


def _text(value, size):
    if isinstance(value, str):
        value = value.encode('cp1250')
    return bytes(value[:size]).ljust(size, b'\0')


def pack(spec, values=None):
    """One record's wire bytes, offsets counted from its own start."""
    values = values or {}
    out = bytearray()
    for name, index, kind in _members(spec):
        value = values.get(name)
        if index is not None:
            value = value[index] if value is not None and index < len(value) else None
        out += b'\0' * ((-len(out)) % _natural(kind))
        if kind == 'l':
            out += struct.pack('<i', value or 0)
        elif kind == 'd':
            out += struct.pack('<d', value or 0.0)
        else:
            out += _text(value or b'', kind)
    return bytes(out)


def size(spec):
    return len(pack(spec))


def unpack(spec, data):
    values, at = {}, 0
    for name, index, kind in _members(spec):
        at += (-at) % _natural(kind)
        if kind == 'l':
            value, at = struct.unpack_from('<i', data, at)[0], at + 4
        elif kind == 'd':
            value, at = struct.unpack_from('<d', data, at)[0], at + 8
        else:
            raw, at = bytes(data[at:at + kind]), at + kind
            value = raw.split(b'\0', 1)[0]
            key = name + '_raw'
            values[key] = raw if index is None else values.get(key, []) + [raw]
        if index is None:
            values[name] = value
        else:
            values.setdefault(name, []).append(value)
    return values


def config(**fields):
    return dict(fields)


item = header = totals = footer = report = plu = nofisc = pgm = config


class Stub:
    """Stub data, aligned from its own start as NDR counts."""

    def __init__(self):
        self.b = bytearray()

    def align(self, n):
        self.b += b'\0' * ((-len(self.b)) % n)
        return self

    def long(self, value):
        self.align(4)
        self.b += struct.pack('<i' if value < 0x80000000 else '<I', value)
        return self

    def record(self, spec, values):
        self.align(alignment(spec))
        self.b += pack(spec, values)
        return self

    def lines(self, lines, count=None, max_count=None):
        """The line array and the count after it; count and max_count default to len(lines)."""
        self.long(len(lines) if max_count is None else max_count)
        self.align(8)
        for line in lines:
            self.b += line if isinstance(line, (bytes, bytearray)) else pack(ITEM, line)
        return self.long(len(lines) if count is None else count)

    def string(self, text):
        if isinstance(text, str):
            text = text.encode('cp1250')
        n = len(text) + 1
        self.long(n).long(0).long(n)
        self.b += text + b'\0'
        return self

    def data(self):
        return bytes(self.b)


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def align(self, n):
        self.at += (-self.at) % n

    def long(self):
        self.align(4)
        value = struct.unpack_from('<i', self.data, self.at)[0]
        self.at += 4
        return value

    def record(self, spec):
        self.align(alignment(spec))
        n = size(spec)
        value = unpack(spec, self.data[self.at:self.at + n])
        self.at += n
        return value

    def string(self):
        """A unique pointer to a conformant varying string: its bytes without the NUL, or None."""
        if self.long() == 0:
            return None
        max_count, offset, actual = self.long(), self.long(), self.long()
        if offset != 0 or actual > max_count or actual == 0:
            raise ValueError('malformed string: max %d offset %d actual %d' % (max_count, offset, actual))
        text = self.data[self.at:self.at + actual]
        self.at += actual
        if len(text) != actual or text[-1:] != b'\0':
            raise ValueError('string without its NUL')
        return bytes(text[:-1])

    def end(self):
        if self.at != len(self.data):
            raise ValueError('%d bytes left over in the response' % (len(self.data) - self.at))


def connect(port, user=None, password='', domain='', level=INTEGRITY, host='127.0.0.1'):
    """A connection bound to R_Norrat; with a user, authenticated with NTLM at level."""
    t = transport.DCERPCTransportFactory('ncacn_ip_tcp:%s[%d]' % (host, port))
    if user is not None:
        t.set_credentials(user, password, domain)
    dce = t.get_dce_rpc()
    if user is not None:
        dce.set_auth_level(level)
    dce.connect()
    dce.bind(IFACE)
    return dce


def call(dce, opnum, stub=b''):
    """One call: the raw response stub."""
    dce.call(opnum, stub)
    return dce.recv()


def _long_result(dce, opnum, stub=b''):
    r = Reader(call(dce, opnum, stub))
    result = r.long()
    r.end()
    return result


def _text_result(dce, opnum, stub=b''):
    r = Reader(call(dce, opnum, stub))
    text = r.string()
    r.end()
    return text


def _config_only(cfg):
    return Stub().record(CONFIG, cfg).data()


def announce(dce, module):                                                   # 0
    if call(dce, 0, Stub().string(module).data()) != b'':
        raise ValueError('R_Announce answers nothing')


def stop_server(dce):                                                        # 1
    if call(dce, 1) != b'':
        raise ValueError('R_StopServer answers nothing')


def fprn_open_bill(dce, cfg, lines, hdr, count=None, max_count=None):      # 2
    s = Stub().record(CONFIG, cfg).lines(lines, count, max_count).record(HEADER, hdr)
    return _long_result(dce, 2, s.data())


def fprn_end_bill(dce, cfg, tot, ftr):                                       # 3
    return _long_result(dce, 3, Stub().record(CONFIG, cfg).record(TOTALS, tot).record(FOOTER, ftr).data())


def fprn_cancel_bill(dce, cfg):                                              # 4
    return _long_result(dce, 4, _config_only(cfg))


def fprn_open_drawer(dce, cfg):                                              # 5
    return _long_result(dce, 5, _config_only(cfg))


def fprn_is_done(dce, cfg=None):                                             # 6
    return _long_result(dce, 6, _config_only(cfg))


def fprn_break_job(dce, cfg=None):                                           # 7
    return _long_result(dce, 7, _config_only(cfg))


def fprn_error(dce):                                                         # 8
    return _long_result(dce, 8)


def fprn_err_msg(dce):                                                       # 9
    return _text_result(dce, 9)


def fprn_report(dce, cfg, request):                                          # 10
    return _long_result(dce, 10, Stub().record(CONFIG, cfg).record(REPORT, request).data())


def _status_read(dce, opnum, cfg):
    r = Reader(call(dce, opnum, _config_only(cfg)))
    status, rates, result = r.record(STATUS), r.record(VAT), r.long()
    r.end()
    return result, status, rates['dRate']


def fprn_read_status(dce, cfg):                                              # 11
    """(result, status dict, the eight rates)"""
    return _status_read(dce, 11, cfg)


def fprn_print_item(dce, cfg, line):                                         # 12
    return _long_result(dce, 12, Stub().record(CONFIG, cfg).record(ITEM, line).data())


def fprn_print_bill(dce, cfg, lines, hdr, tot, ftr, count=None, max_count=None):  # 13
    s = Stub().record(CONFIG, cfg).lines(lines, count, max_count).record(HEADER, hdr)
    return _long_result(dce, 13, s.record(TOTALS, tot).record(FOOTER, ftr).data())


def fprn_check_plu(dce, cfg, entry, count=1):                                # 14
    return _long_result(dce, 14, Stub().record(CONFIG, cfg).record(PLU, entry).long(count).data())


def fprn_print_no_fisc(dce, cfg, request):                                   # 15
    return _long_result(dce, 15, Stub().record(CONFIG, cfg).record(NOFISC, request).data())


def fprn_to_do(dce, cfg, operation):                                         # 16
    return _long_result(dce, 16, Stub().record(CONFIG, cfg).long(operation).data())


def fprn_pgm(dce, cfg, operation, data):                                     # 17
    return _long_result(dce, 17, Stub().record(CONFIG, cfg).long(operation).record(PGM, data).data())


def fprn_read_vat(dce, cfg):                                                 # 18
    """(result, the eight rates)"""
    r = Reader(call(dce, 18, _config_only(cfg)))
    rates, result = r.record(VAT), r.long()
    r.end()
    return result, rates['dRate']


def eft_do_transaction(dce, cfg, request):                                   # 19
    return _long_result(dce, 19, Stub().record(CONFIG, cfg).record(NOFISC, request).data())


def eft_get_transaction_response(dce, index):                                # 20
    return _text_result(dce, 20, Stub().long(index).data())


def eft_is_done(dce, cfg=None):                                              # 21
    return _long_result(dce, 21, _config_only(cfg))


def eft_break_job(dce, cfg=None):                                            # 22
    return _long_result(dce, 22, _config_only(cfg))


def eft_error(dce):                                                          # 23
    return _long_result(dce, 23)


def eft_err_msg(dce):                                                        # 24
    return _text_result(dce, 24)


def eft_report(dce, cfg, request):                                           # 25
    return _long_result(dce, 25, Stub().record(CONFIG, cfg).record(REPORT, request).data())


def eft_read_status(dce, cfg):                                               # 26
    """(result, status dict, the eight rates)"""
    return _status_read(dce, 26, cfg)
