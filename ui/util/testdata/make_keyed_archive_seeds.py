#!/usr/bin/env python3
"""Writes the seed corpus of keyed_archive_fuzzer: binary property lists in
NSKeyedArchiver's layout, as the saved-logins file holds them.

  { "$version": 100000, "$archiver": "NSKeyedArchiver",
    "$top": { "root": UID(1) },
    "$objects": [ "$null", <root>, ... ] }

An object is a dictionary of its keys plus "$class": UID(class record); a
class record is { "$classname": name, "$classes": [name, ..., "NSObject"] };
an array is { "NS.objects": [UID, ...], "$class": UID(NSArray record) }.
Strings and objects are UIDs into "$objects" (UID(0) is nil); integers and
booleans sit in the dictionary. The fuzz target reads "UserLoginInfo"
objects with the keys username, portrait, is_hidden, child and kids."""
import os
import plistlib
import sys

UID = plistlib.UID


class Archive:
    def __init__(self):
        self.objects = ['$null']
        self.classes = {}

    def add(self, value):
        self.objects.append(value)
        return UID(len(self.objects) - 1)

    def klass(self, name, chain=None):
        if name not in self.classes:
            self.classes[name] = self.add({'$classname': name, '$classes': chain or [name, 'NSObject']})
        return self.classes[name]

    def user(self, name, portrait=3, hidden=False, child=None, kids=None, mutable_name=False):
        at = self.add(None)  # the object comes before what it refers to
        d = {'portrait': portrait, 'is_hidden': hidden}
        if mutable_name:
            d['username'] = self.add({'NS.string': name, '$class': self.klass('NSMutableString', ['NSMutableString', 'NSString', 'NSObject'])})
        else:
            d['username'] = self.add(name) if name is not None else UID(0)
        d['child'] = child if child is not None else UID(0)
        if kids is not None:
            d['kids'] = self.array(kids)
        d['$class'] = self.klass('UserLoginInfo')
        self.objects[at.data] = d
        return at

    def array(self, uids):
        return self.add({'NS.objects': list(uids), '$class': self.klass('NSArray')})

    def data(self, root):
        return plistlib.dumps({'$version': 100000, '$archiver': 'NSKeyedArchiver', '$top': {'root': root},
                               '$objects': self.objects}, fmt=plistlib.FMT_BINARY, sort_keys=False)


def root_array(build):
    a = Archive()
    at = a.add(None)  # UID(1): the root array
    uids = build(a)
    a.objects[at.data] = {'NS.objects': uids, '$class': a.klass('NSArray')}
    return a.data(at)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'keyed_archive_corpus')
    os.makedirs(out, exist_ok=True)
    seeds = {}
    seeds['saved_logins_array'] = root_array(lambda a: [a.user('alice@demo.zem'), a.user('bob@demo.zem', 0, True)])
    seeds['empty_array'] = root_array(lambda a: [])

    a = Archive()
    root = a.user('root')
    kid = a.user('kid', mutable_name=True)
    a.objects[root.data]['child'] = kid
    a.objects[root.data]['kids'] = a.array([a.user('kid1'), a.user(None, 7)])
    seeds['object_with_child_and_kids'] = a.data(root)

    a = Archive()
    root = a.user('loop')
    a.objects[root.data]['child'] = root  # a cycle: refused
    seeds['reference_cycle'] = a.data(root)

    a = Archive()
    root = a.user('wrong class')
    a.objects[a.klass('UserLoginInfo').data].update({'$classname': 'Other', '$classes': ['Other', 'NSObject']})
    seeds['wrong_class'] = a.data(root)

    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
