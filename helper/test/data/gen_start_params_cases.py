#!/usr/bin/env python3
"""Writes start_params_cases.inc: each body below with the outcome the reference JSON decoder gives.

Usage: gen_start_params_cases.py <reference-decoder> [output]
The decoder reads one body on standard input and prints either OK "<path>"\t"<arg>" (quoted the
way the messages quote strings) or ERR <message>. Only the generated table is used by the tests.
"""
import os
import re
import subprocess
import sys

OK_BODY = b'{"path":"C:\\\\a\\\\b.exe","arg":"--x"}'
RICH_OBJECT = (b'{"x":[1,-2.5e3,true,false,null,{"k":"v\\u00e9"}],'
               b'"path":"C:\\\\a b\\\\\xc3\xa9.exe","arg":"--x \\ud83d\\ude00"}')
RICH_ARRAY = b'[ "a\\n" ,\n "b" ]'

GROUPS = {
    'Accepted': [
        ('object', b'{"path":"a.exe","arg":"b"}'),
        ('object keys reversed', b'{"arg":"b","path":"a.exe"}'),
        ('array of two strings', b'["a.exe","b"]'),
        ('array with whitespace', b'\t[ "a" ,\r\n "b" ]\n'),
        ('empty strings', b'{"path":"","arg":""}'),
        ('whitespace everywhere', b' \n\t\r{ \n"path" \t: \r"a" ,\n "arg"\n:\n"b"\n}\r\n\t '),
        ('escapes decoded', b'{"path":"C:\\\\dir\\/x\\"y\\".exe","arg":"\\b\\f\\n\\r\\t"}'),
        ('unicode escapes decoded', b'{"path":"\\u0041\\u00e9\\u20AC","arg":"\\ud83d\\ude00\\u0000"}'),
        ('raw multi-byte text kept', b'{"path":"C:\\\\\xc3\xa9t\xc3\xa9\\\\\xe2\x82\xac.exe","arg":"\xf0\x9f\x98\x80 x"}'),
        ('raw DEL and high code points kept', b'["\x7f\xef\xbf\xbf","\xf4\x8f\xbf\xbf"]'),
        ('escaped key matches', b'{"p\\u0061th":"a","\\u0061rg":"b"}'),
        ('extra key first', b'{"x":1,"path":"a","arg":"b"}'),
        ('extra key between', b'{"path":"a","x":"y","arg":"b"}'),
        ('extra key last', b'{"path":"a","arg":"b","x":null}'),
        ('extra key repeated', b'{"x":1,"x":2,"path":"a","arg":"b","x":3}'),
        ('extra empty key', b'{"":1,"path":"a","arg":"b"}'),
        ('keys are case-sensitive', b'{"Path":1,"ARG":2,"path":"a","arg":"b"}'),
        ('skipped nested containers', b'{"x":[[],{},[{"a":[1,{"b":{}}]}],{"c":[[[]]]}],"path":"a","arg":"b"}'),
        ('skipped literals', b'{"t":true,"f":false,"n":null,"path":"a","arg":"b"}'),
        ('skipped numbers of any size', b'{"a":1e400,"b":-1e-400,"c":123456789012345678901234567890,'
                                        b'"d":-0.0e+00,"e":1E2147483648,"path":"a","arg":"b"}'),
        ('skipped strings are not validated', b'{"x":"\\ud800 \\udc00 \xff\xc0\x80","path":"a","arg":"b"}'),
        ('skipped string escapes', b'{"x":"\\"\\\\\\/\\b\\f\\n\\r\\t\\u12aF","path":"a","arg":"b"}'),
        ('skipped values in whitespace', b'{"x" : [ 1 , { "y" : 2 } ] , "path":"a","arg":"b"}'),
        ('trailing whitespace', OK_BODY + b' \n\t\r'),
    ],
    'Record': [
        ('empty object', b'{}'),
        ('only path', b'{"path":"a"}'),
        ('only arg', b'{"arg":"b"}'),
        ('missing after whitespace', b'{"path":"a"  \n }'),
        ('wrong case keys only', b'{"Path":"a","Arg":"b"}'),
        ('duplicate path', b'{"path":"a","path":"b","arg":"c"}'),
        ('duplicate arg', b'{"arg":"a","path":"b","arg":"c"}'),
        ('duplicate before the closing brace', b'{"path":"a","path"  }'),
        ('duplicate before a colon', b'{"path":"a","path"  :"b"}'),
        ('duplicate is found before a bad value', b'{"path":"a","path":5}'),
        ('escaped duplicate', b'{"path":"a","p\\u0061th":"b"}'),
        ('empty array', b'[]'),
        ('empty array with whitespace', b'[ \n ]'),
        ('one element', b'["a"]'),
        ('one element with whitespace', b'[ "a" ]'),
        ('three elements', b'["a","b","c"]'),
        ('three elements of any kind', b'["a","b",5]'),
        ('trailing comma', b'["a","b",]'),
        ('trailing comma with whitespace', b'["a","b" ,\n ]'),
        ('comma then end of body', b'["a","b",'),
        ('top-level null', b'null'),
        ('top-level true', b'true'),
        ('top-level false', b'false'),
        ('top-level integer', b'5'),
        ('top-level negative integer', b' -5 '),
        ('top-level float', b'1.5'),
        ('top-level string', b'"abc"'),
        ('path integer', b'{"path":5}'),
        ('path null', b'{"path":null}'),
        ('path true', b'{"path":true}'),
        ('path false', b'{"path":false}'),
        ('path float', b'{"path":1.5}'),
        ('path sequence', b'{"path":[1]}'),
        ('path map', b'{"path":{"a":1}}'),
        ('arg integer', b'{"path":"a","arg":-7}'),
        ('arg sequence after whitespace', b'{"path":"a","arg":  []}'),
        ('arg map', b'{"arg":{},"path":"a"}'),
        ('first element integer', b'[5,"b"]'),
        ('second element null', b'["a",null]'),
        ('element sequence', b'[[],"b"]'),
    ],
    'Number': [
        ('zero', b'0'),
        ('negative zero', b'-0'),
        ('negative zero point zero', b'-0.0'),
        ('zero point zero', b'0.0'),
        ('largest unsigned', b'18446744073709551615'),
        ('past 64 bits', b'18446744073709551616'),
        ('smallest signed', b'-9223372036854775808'),
        ('below smallest signed', b'-9223372036854775809'),
        ('thirty digits', b'123456789012345678901234567890'),
        ('exponent', b'1e5'),
        ('capital exponent', b'1E5'),
        ('plus exponent', b'1e+5'),
        ('minus exponent', b'1e-5'),
        ('one tenth', b'0.1'),
        ('small fraction', b'1e-7'),
        ('large power', b'1e300'),
        ('largest double', b'1.7976931348623157e308'),
        ('subnormal', b'2.5e-320'),
        ('smallest subnormal', b'5e-324'),
        ('underflow to zero', b'1e-400'),
        ('negative underflow', b'-1e-400'),
        ('tie shows the upper digits', b'137577620561985.125'),
        ('tie rounding up a digit', b'627733920931277.25'),
        ('long fraction', b'3.14159265358979323846264338327950288'),
        ('zero with huge exponent', b'0e99999999999'),
        ('negative zero with exponent', b'-0e5'),
        ('exponent overflow with negative sign', b'1e-99999999999'),
        ('out of range', b'1e309'),
        ('out of range by multiplication', b'1.8e308'),
        ('out of range exponent overflow', b'1e2147483648'),
        ('out of range fraction exponent overflow', b'0.1e2147483648'),
        ('long integer with bare point', b'18446744073709551616.'),
        ('long integer with one fraction digit', b'18446744073709551616.0}'),
        ('long integer with one fraction digit at end', b'18446744073709551616.5'),
        ('long integer with two fraction digits', b'18446744073709551616.25'),
        ('long integer with exponent', b'18446744073709551616e-3'),
        ('leading zero', b'01'),
        ('negative leading zero', b'-01'),
        ('minus alone', b'-'),
        ('minus letter', b'-a'),
        ('bare point', b'1.'),
        ('point letter', b'1.x'),
        ('point exponent', b'1.e5'),
        ('exponent alone', b'1e'),
        ('exponent sign alone', b'1e+'),
        ('exponent letter', b'1ex'),
        ('skipped leading zero', b'{"x":01}'),
        ('skipped minus alone', b'{"x":-}'),
        ('skipped minus at end', b'{"x":-'),
        ('skipped bare point', b'{"x":1.}'),
        ('skipped point at end', b'{"x":1.'),
        ('skipped exponent letter', b'{"x":1e}'),
        ('skipped exponent at end', b'{"x":1e'),
        ('path number out of range', b'{"path":-1e999}'),
        ('number then letters', b'{"path":12ab}'),
    ],
    'Text': [
        ('plain', b'"C:\\\\Program Files\\\\a.exe"'),
        ('quote and backslash', b'"a\\"b\\\\c"'),
        ('short escapes', b'"\\n\\t\\r\\u0000\\b\\f\\/"'),
        ('control characters', b'"\\u0001\\u001f\\u007f"'),
        ('quotes kept', b'"\'`"'),
        ('printable non-ASCII', b'"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe4\xb8\xad"'),
        ('combining marks', b'"e\\u0301 \\u20dd"'),
        ('format characters', b'"\\u00ad\\u200b\\u200e\\ufeff"'),
        ('separators', b'"\\u00a0\\u2028\\u2029\\u3000"'),
        ('private use and unassigned', b'"\\ue000\\u0378\\ufffe\\udbff\\udfff"'),
        ('tags', b'"\\udb40\\udc01\\udb40\\udc20"'),
        ('variation selector', b'"\\ufe0f"'),
        ('raw non-ASCII control', b'"\xc2\x80\xc2\x9f"'),
        ('path of another kind', b'{"path":"x\\u0301\\n"}'),
    ],
    'Escape': [
        ('unknown escape', b'"\\x"'),
        ('escape at end', b'"\\'),
        ('short hex', b'"\\u12"'),
        ('short hex at end', b'"\\u12'),
        ('bad hex digit', b'"\\u12g4"'),
        ('bad first hex digit', b'"\\uz234"'),
        ('lone trailing surrogate', b'"\\udc00"'),
        ('lone leading surrogate then text', b'"\\ud800x"'),
        ('lone leading surrogate at string end', b'"\\ud800"'),
        ('lone leading surrogate at body end', b'"\\ud800'),
        ('leading surrogate then backslash at end', b'"\\ud800\\'),
        ('leading surrogate then other escape', b'"\\ud800\\n"'),
        ('leading surrogate then short hex', b'"\\ud800\\u12"'),
        ('leading surrogate then bad hex', b'"\\ud800\\u12x4"'),
        ('two leading surrogates', b'"\\ud800\\ud800"'),
        ('leading surrogate then non-surrogate', b'"\\ud800\\u0041"'),
        ('surrogate pair', b'"\\ud83d\\ude00"'),
        ('highest pair', b'"\\udbff\\udfff"'),
        ('pair in path', b'{"path":"\\uD83D\\uDE00","arg":"\\uDBFF"}'),
        ('escape error in key', b'{"p\\qth":1}'),
        ('surrogate error in key', b'{"\\udc00":1}'),
        ('skipped unknown escape', b'{"x":"\\q"}'),
        ('skipped short hex', b'{"x":"\\u12"}'),
        ('skipped bad hex', b'{"x":"\\u12x4"}'),
        ('skipped escape at end', b'{"x":"\\'),
    ],
    'Utf8': [
        ('lone continuation byte', b'"\x80"'),
        ('overlong two bytes', b'"\xc0\x80"'),
        ('overlong C1', b'"\xc1\xbf"'),
        ('overlong three bytes', b'"\xe0\x80\x80"'),
        ('overlong four bytes', b'"\xf0\x80\x80\x80"'),
        ('encoded surrogate', b'"\xed\xa0\x80"'),
        ('above U+10FFFF', b'"\xf4\x90\x80\x80"'),
        ('F5 lead byte', b'"\xf5\x80\x80\x80"'),
        ('FF byte', b'"\xff"'),
        ('truncated two bytes', b'"\xc3"'),
        ('truncated three bytes', b'"\xe2\x82"'),
        ('truncated four bytes', b'"\xf0\x9f\x98"'),
        ('truncated before escape', b'"\xc3\\u00a9"'),
        ('invalid after escape', b'"\\n\xff"'),
        ('invalid in path', b'{"path":"a\xffb","arg":"c"}'),
        ('invalid in arg element', b'["a","\xe2\x82"]'),
        ('invalid in key', b'{"\xff":1}'),
        ('invalid outside strings', b'\xef\xbb\xbf{"path":"a","arg":"b"}'),
        ('invalid after the record', OK_BODY + b'\xff'),
    ],
    'Syntax': [
        ('empty body', b''),
        ('only whitespace', b' \n '),
        ('open brace', b'{'),
        ('open bracket', b'['),
        ('letter', b'x'),
        ('form feed is not whitespace', b'\x0c{}'),
        ('vertical tab is not whitespace', b'{\x0b}'),
        ('no-break space is not whitespace', b'\xc2\xa0{}'),
        ('truncated null', b'nul'),
        ('misspelled null', b'nulx'),
        ('misspelled true', b'trUe'),
        ('misspelled false', b'fals e'),
        ('skipped misspelled null', b'{"x":nUll}'),
        ('skipped truncated true', b'{"x":tr'),
        ('object without colon', b'{"path" "a"}'),
        ('object colon at end', b'{"path"'),
        ('object missing comma', b'{"path":"a" "arg":"b"}'),
        ('object trailing comma', b'{"path":"a","arg":"b",}'),
        ('object leading comma', b'{,"path":"a"}'),
        ('object double comma', b'{"path":"a",,"arg":"b"}'),
        ('object number key', b'{1:2}'),
        ('object value missing', b'{"path":}'),
        ('object value at end', b'{"path":'),
        ('object after comma at end', b'{"path":"a",'),
        ('object unclosed', b'{"path":"a","arg":"b"'),
        ('array missing comma', b'["a" "b"]'),
        ('array leading comma', b'[,"a","b"]'),
        ('array double comma', b'["a",,"b"]'),
        ('array trailing comma after one', b'["a",]'),
        ('array after comma at end', b'["a",'),
        ('array unclosed', b'["a","b"'),
        ('array element at end', b'["a"'),
        ('array closed by brace', b'["a","b"}'),
        ('object closed by bracket', b'{"path":"a","arg":"b"]'),
        ('unterminated string', b'{"path":"abc'),
        ('raw control character in value', b'{"path":"a\x01b"}'),
        ('raw newline in value', b'{"path":"a\nb"}'),
        ('raw tab in key', b'{"pa\tth":1}'),
        ('raw control character in skipped string', b'{"x":"a\x01b"}'),
        ('raw newline in skipped string', b'{"x":"a\nb"}'),
        ('skipped missing comma in array', b'{"x":[1 2]}'),
        ('skipped missing comma in object', b'{"x":{"a":1 "b":2}}'),
        ('skipped missing colon', b'{"x":{"a" 1}}'),
        ('skipped colon at end', b'{"x":{"a"'),
        ('skipped number key', b'{"x":{1:2}}'),
        ('skipped key at end', b'{"x":{'),
        ('skipped trailing comma in array', b'{"x":[1,]}'),
        ('skipped trailing comma in object', b'{"x":{"a":1,}}'),
        ('skipped leading comma', b'{"x":[,1]}'),
        ('skipped mismatched close', b'{"x":[}'),
        ('skipped stray close', b'{"x":]}'),
        ('skipped unclosed array', b'{"x":[1'),
        ('skipped unclosed object', b'{"x":{"a":1'),
        ('skipped value at end', b'{"x":'),
        ('skipped nested value at end', b'{"x":[[{"a":['),
        ('trailing characters', OK_BODY + b'x'),
        ('trailing characters after whitespace', OK_BODY + b' \n  x'),
        ('second record', OK_BODY + OK_BODY),
        ('trailing brace', OK_BODY + b'}'),
        ('trailing comma after record', OK_BODY + b','),
        ('trailing after array', b'["a","b"] ]'),
        ('trailing NUL', OK_BODY + b'\x00'),
    ],
    'Position': [
        ('second line', b'{"path":"a",\n"arg":5}'),
        ('third line after CRLF', b'{\r\n"path":"a",\r\n"arg":[]}'),
        ('tabs count as one', b'{\t\t"path":1}'),
        ('columns count bytes', b'{"path":"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80","arg":true}'),
        ('multi-byte key before error', b'{"\xc3\xa9":1,"path":false}'),
        ('error on a newline points to the next line', b'{"x":1.\n}'),
        ('raw newline in value points to the next line', b'{"path":"a\n"}'),
        ('missing field after lines', b'{\n  "path": "a"\n}'),
        ('missing field before trailing text', b'{"path":"a"}  x'),
        ('duplicate on a later line', b'{\n"path":"a",\n"path":"b"}'),
        ('one element over lines', b'[\n"a"\n]'),
        ('trailing characters on a later line', OK_BODY + b'\n\n  x'),
        ('EOF after newlines', b'{"path":"a",\n\n'),
        ('syntax error column after multi-byte text', b'{"path":"\xc3\xa9" "arg":"b"}'),
        ('invalid unicode reported after the closing quote', b'{"path":\n"\xff"}'),
    ],
    'Truncated': [('prefix %d of object' % n, RICH_OBJECT[:n]) for n in range(len(RICH_OBJECT))] +
                 [('prefix %d of array' % n, RICH_ARRAY[:n]) for n in range(len(RICH_ARRAY))],
}


def unquote(text, i):
    """Reads a quoted string at text[i]; returns its UTF-8 bytes and the index after it."""
    assert text[i] == '"'
    i += 1
    out = []
    simple = {'0': '\0', 't': '\t', 'r': '\r', 'n': '\n', '\\': '\\', '"': '"', "'": "'"}
    while text[i] != '"':
        if text[i] == '\\':
            if text[i + 1] == 'u':
                end = text.index('}', i)
                out.append(chr(int(text[i + 3:end], 16)))
                i = end + 1
            else:
                out.append(simple[text[i + 1]])
                i += 2
        else:
            out.append(text[i])
            i += 1
    return ''.join(out).encode(), i + 1


def c_literal(data):
    out = []
    for b in data:
        if b in (0x22, 0x5C):
            out.append('\\' + chr(b))
        elif b < 0x20 or b >= 0x7F:
            out.append('\\%03o' % b)
        else:
            out.append(chr(b))
    return '"' + ''.join(out) + '"sv'


def main():
    decoder = sys.argv[1]
    target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), 'start_params_cases.inc')
    lines = ['// Generated by gen_start_params_cases.py from the reference JSON decoder. Do not edit.',
             '// Each row: name, body, then the decoded path and arg, or the whole error message.', '']
    for group, cases in GROUPS.items():
        # The tests name each case by its words run together; they must stay distinct.
        test_names = [''.join(w[:1].upper() + w[1:] for w in re.split('[^0-9A-Za-z]+', n)) for n, _ in cases]
        assert len(set(test_names)) == len(test_names), group
        lines.append('const StartParamsCase k%sCases[] = {' % group)
        for name, body in cases:
            result = subprocess.run([decoder], input=body, capture_output=True, check=True).stdout.decode()
            assert result.endswith('\n') and result.count('\n') == 1, result
            result = result[:-1]
            if result.startswith('OK '):
                path, i = unquote(result, 3)
                assert result[i] == '\t'
                arg, i = unquote(result, i + 1)
                assert i == len(result)
                row = '%s, %s, ""sv' % (c_literal(path), c_literal(arg))
            else:
                assert result.startswith('ERR ')
                row = '""sv, ""sv, %s' % c_literal(result[4:].encode())
            lines.append('    {"%s", %s, %s},' % (name, c_literal(body), row))
        lines.append('};')
        lines.append('')
    with open(target, 'w') as f:
        f.write('\n'.join(lines))


if __name__ == '__main__':
    main()
