'''A python-dbusmock template of systemd-resolved (org.freedesktop.resolve1), as much of it as the
switcher's resolved backend uses: the manager's DNS and Domains properties, GetLink, SetLinkDNS,
SetLinkDomains, SetLinkDefaultRoute and RevertLink, and each link's DNS, Domains and DefaultRoute.

Links at start (ifindex: servers; domains; default route): 2: 192.0.2.1, 2001:db8::1; corp.test;
true. 3: 198.51.100.1; none; false. 4: no servers. The global servers (ifindex 0): 9.9.9.9.
Tests change a link as NetworkManager would with the same Set* calls, and make a method fail or
hang by replacing it through dbusmock's own AddMethod.
'''

import dbus

BUS_NAME = 'org.freedesktop.resolve1'
MAIN_OBJ = '/org/freedesktop/resolve1'
MAIN_IFACE = 'org.freedesktop.resolve1.Manager'
LINK_IFACE = 'org.freedesktop.resolve1.Link'
SYSTEM_BUS = True

# The method bodies run in dbusmock with `self`, `args` and `objects` as locals, so they use plain
# statements (no functions or comprehensions, which would not see those names). The manager's
# properties are the truth; SYNC makes the object of link `ifindex` mirror its part of them.
HEAD = """
import dbus
M = 'org.freedesktop.resolve1.Manager'
L = 'org.freedesktop.resolve1.Link'
ifindex = args[0]
path = '/org/freedesktop/resolve1/link/_' + str(ifindex)
"""
SYNC = """
if path not in objects:
    self.AddObject(path, L, {'DNS': dbus.Array([], signature='(iay)'), 'Domains': dbus.Array([], signature='(sb)'),
                             'DefaultRoute': dbus.Boolean(True)}, [])
servers = []
for e in self.Get(M, 'DNS'):
    if e[0] == ifindex:
        servers.append(dbus.Struct((e[1], e[2]), signature='iay'))
objects[path].Set(L, 'DNS', dbus.Array(servers, signature='(iay)'))
names = []
for e in self.Get(M, 'Domains'):
    if e[0] == ifindex:
        names.append(dbus.Struct((e[1], e[2]), signature='sb'))
objects[path].Set(L, 'Domains', dbus.Array(names, signature='(sb)'))
"""
KEEP_OTHERS = """
kept = []
for e in self.Get(M, PROPERTY):
    if e[0] != ifindex:
        kept.append(e)
"""


def load(mock, parameters):
    links = {
        2: ([(2, [192, 0, 2, 1]), (10, [0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [1])], [('corp.test', False)], True),
        3: ([(2, [198, 51, 100, 1])], [], False),
        4: ([], [], True),
    }
    dns = [dbus.Struct((0, 2, dbus.Array([9, 9, 9, 9], signature='y')), signature='iiay')]
    domains = []
    for ifindex, (servers, names, _) in links.items():
        dns += [dbus.Struct((ifindex, family, dbus.Array(address, signature='y')), signature='iiay')
                for family, address in servers]
        domains += [dbus.Struct((ifindex, name, route), signature='isb') for name, route in names]
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'DNS': dbus.Array(dns, signature='(iiay)'),
        'Domains': dbus.Array(domains, signature='(isb)'),
    }, signature='sv'))
    for ifindex, (servers, names, default_route) in links.items():
        mock.AddObject(f'/org/freedesktop/resolve1/link/_{ifindex}', LINK_IFACE, {
            'DNS': dbus.Array([dbus.Struct((f, dbus.Array(a, signature='y')), signature='iay') for f, a in servers],
                              signature='(iay)'),
            'Domains': dbus.Array([dbus.Struct((n, r), signature='sb') for n, r in names], signature='(sb)'),
            'DefaultRoute': dbus.Boolean(default_route),
        }, [])
    mock.AddMethods(MAIN_IFACE, [
        ('GetLink', 'i', 'o', HEAD + SYNC + 'ret = dbus.ObjectPath(path)'),
        ('SetLinkDNS', 'ia(iay)', '', HEAD + KEEP_OTHERS.replace('PROPERTY', "'DNS'") + """
for e in args[1]:
    kept.append(dbus.Struct((ifindex, e[0], dbus.Array(e[1], signature='y')), signature='iiay'))
self.Set(M, 'DNS', dbus.Array(kept, signature='(iiay)'))
""" + SYNC),
        ('SetLinkDomains', 'ia(sb)', '', HEAD + KEEP_OTHERS.replace('PROPERTY', "'Domains'") + """
for e in args[1]:
    kept.append(dbus.Struct((ifindex, e[0], e[1]), signature='isb'))
self.Set(M, 'Domains', dbus.Array(kept, signature='(isb)'))
""" + SYNC),
        ('SetLinkDefaultRoute', 'ib', '', HEAD + SYNC + """
objects[path].Set(L, 'DefaultRoute', dbus.Boolean(args[1]))
"""),
        ('RevertLink', 'i', '', HEAD + KEEP_OTHERS.replace('PROPERTY', "'DNS'") + """
self.Set(M, 'DNS', dbus.Array(kept, signature='(iiay)'))
""" + KEEP_OTHERS.replace('PROPERTY', "'Domains'") + """
self.Set(M, 'Domains', dbus.Array(kept, signature='(isb)'))
""" + SYNC),
    ])
