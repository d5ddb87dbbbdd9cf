#!/usr/bin/env python3
"""Writes, from the SDK's own WebView2.h, one stub class per named interface (its name + "Stub") that answers every
method (its base interfaces' included, IUnknown's aside) with E_NOTIMPL. Test doubles derive from
a stub and override only what a test needs, so they always match the header they are built with.

With --accepting, the stubs accept what a runtime accepts from any caller: every event subscription
(add_*, with a token) and removal (remove_*), and every property set (put_*), answer S_OK. A stand-in
runtime uses them, so a host that subscribes to one more event still starts.

usage: generate_stubs.py [--accepting] WebView2.h OUTPUT INTERFACE...
"""
import re
import sys

DECLARATION = re.compile(
    r'MIDL_INTERFACE\("[0-9a-fA-F-]+"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};',
    re.S)
METHOD = re.compile(r'virtual\s+(.*?)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;', re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def main():
    args = sys.argv[1:]
    accepting = args[:1] == ['--accepting']
    if accepting:
        args = args[1:]
    header, output, *wanted = args
    text = open(header, encoding='utf-8', errors='replace').read()
    # Only the C++ declarations: the C-style vtables further down declare the same names.
    interfaces = {}
    for name, base, body in DECLARATION.findall(text):
        methods = []
        for result, method, params in METHOD.findall(COMMENT.sub('', body)):
            methods.append((result.strip(), method, ' '.join(params.split())))
        interfaces.setdefault(name, (base, methods))

    def chain(name):
        methods = []
        while name in interfaces:
            base, own = interfaces[name]
            methods = own + methods
            name = base
        if name != 'IUnknown':
            sys.exit(f'generate_stubs.py: {name} does not lead to IUnknown')
        return methods

    lines = ['#pragma once', '// Generated from WebView2.h by generate_stubs.py; do not edit.',
             '#include <WebView2.h>', '', '#pragma GCC diagnostic push',
             '#pragma GCC diagnostic ignored "-Wunused-parameter"', '']
    for name in wanted:
        if name not in interfaces:
            sys.exit(f'generate_stubs.py: no interface {name} in {header}')
        lines.append(f'struct {name}Stub : {name} {{')
        for result, method, params in chain(name):
            answer = 'E_NOTIMPL' if result == 'HRESULT' else '{}'
            body = f'return {answer};'
            if accepting and result == 'HRESULT' and re.match(r'(add|remove|put)_', method):
                body = 'return S_OK;'
                if method.startswith('add_'):
                    token = re.search(r'(\w+)\s*$', params).group(1)
                    body = f'if ({token}) {token}->value = 1; return S_OK;'
            lines.append(f'  {result} STDMETHODCALLTYPE {method}({params}) override {{ {body} }}')
        lines.append('};')
        lines.append('')
    lines += ['#pragma GCC diagnostic pop', '']
    with open(output, 'w', encoding='utf-8') as out:
        out.write('\n'.join(lines))


if __name__ == '__main__':
    main()
