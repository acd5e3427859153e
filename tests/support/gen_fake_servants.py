#!/usr/bin/env python3
"""Writes the fake servants of the test server from the header that slice2cpp
generated: one override per operation of IRdb and IFep, each handing its in-
and out-parameters to FakeState::handle. Usage: gen_fake_servants.py IN OUT"""
import re
import sys

src = open(sys.argv[1]).read()
# The C++98 mapping is the #else branch of the generated header.
src = src[src.index("\n#else"):]

def operations(iface):
    m = re.search(r"\nclass %s : public virtual ::Ice::Object\n\{(.*?)\n\};" % iface, src, re.S)
    if not m:
        sys.exit("no skeleton for " + iface)
    ops = []
    for name, params in re.findall(
            r"virtual ::Ice::Int (\w+)\((.*?)const ::Ice::Current& current = ::Ice::emptyCurrent\) = 0;",
            m.group(1)):
        ins, outs, decl = [], [], []
        for i, p in enumerate(x.strip() for x in params.split(",") if x.strip()):
            ptype = p.rsplit(" ", 1)[0]
            arg = "a%d" % i
            decl.append("%s %s" % (ptype, arg))
            if ptype.startswith("const ") or not ptype.endswith("&"):
                ins.append(arg)
            else:
                outs.append(arg)
        ops.append((name, decl, ins, outs))
    return ops

out = ["// Written at build time from the generated contract header.",
       "#pragma once", "", "namespace qndbtest {", "using namespace ::iqndb;", ""]
for iface, cls in (("IRdb", "FakeRdbServant"), ("IFep", "FakeFepServant")):
    ops = operations(iface)
    out.append("class %s : public ::iqndb::%s {" % (cls, iface))
    out.append("public:")
    out.append("    explicit %s(FakeState& s) : s_(s) {}" % cls)
    out.append("    static const int kOperations = %d;" % len(ops))
    for name, decl, ins, outs in ops:
        params = ", ".join(decl + ["const ::Ice::Current& c"])
        out.append("    ::Ice::Int %s(%s) override { return s_.handle(c, std::tie(%s), std::tie(%s)); }"
                   % (name, params, ", ".join(ins), ", ".join(outs)))
    out.append("private:")
    out.append("    FakeState& s_;")
    out.append("};")
    out.append("")
out.append("}  // namespace qndbtest")
out.append("")
open(sys.argv[2], "w").write("\n".join(out))
