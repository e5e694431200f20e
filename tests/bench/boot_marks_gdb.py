# Runs inside gdb-multiarch (gdb -x this file), against QEMU stopped at reset on its gdb
# stub: walks the start-up flow of one image from breakpoint to breakpoint and reads the
# generic timer's physical count (CNTPCT) at each, then lets the kernel run to its exit.
# Settings come from the environment variable BOOT_MARKS (JSON: port, load address,
# symbol offsets, result file, and optionally "dump": a file name and a length); the
# marks go to the result file as JSON.  With "dump", the kernel is data that cannot run:
# at its entry the unpacked bytes are written to the file and QEMU is ended.
#
# gdb cannot read CNTPCT through QEMU's stub, so each reading runs one instruction in
# the guest: the word at the stop is replaced by "mrrc p15, 0, r0, r1, c14", run to a
# breakpoint on the next word, and put back with pc, r0 and r1.  That instruction counts
# in the reading (one per mark, well below the timer's resolution of 16 instructions).
#
# gdb's own frame machinery stays out of it.  The code has no debug information, so
# gdb's ARM unwinder takes the frame pointer r11 as a frame record and reads memory
# through it; in the start-up code r11 holds whatever it last held, which may be an
# unmapped address.  gdb unwinds after a stepi (to tell a call from a step) and after a
# register write ("set $pc", to find the selected frame again), and such a read ends
# the walk with "Cannot access memory".  So the instruction is run with continue, and
# the registers are written with the remote protocol's P packet.
import json
import os
import struct

import gdb

MRRC_CNTPCT_R0_R1 = 0xec510f0e

cfg = json.loads(os.environ["BOOT_MARKS"])
load = cfg["load"]
sym = cfg["symbols"]
inferior = None
marks = []
facts = {}
bases = []  # load offsets of the copies that run, for the halt breakpoints


def reg(name):
    return int(gdb.parse_and_eval("$" + name)) & 0xffffffff


# gdb's numbers of the ARM core registers in the remote protocol.
REGISTER_NUMBERS = {"r0": 0, "r1": 1, "pc": 15}


def set_registers(**values):
    """Writes core registers through the stub, then drops gdb's register cache."""
    for name, value in values.items():
        packet = "P%x=%s" % (REGISTER_NUMBERS[name], struct.pack("<I", value).hex())
        reply = gdb.execute("maint packet " + packet, to_string=True)
        if 'received: "OK"' not in reply:
            raise RuntimeError("writing %s: %s" % (name, reply.strip()))
    gdb.execute("maint flush register-cache", to_string=True)


def timer_count():
    pc, r0, r1 = reg("pc"), reg("r0"), reg("r1")
    word = bytes(inferior.read_memory(pc, 4))
    inferior.write_memory(pc, struct.pack("<I", MRRC_CNTPCT_R0_R1))
    gdb.execute("delete")
    gdb.execute("break *0x%x" % (pc + 4), to_string=True)
    gdb.execute("continue", to_string=True)
    stepped = reg("pc")
    count = reg("r1") << 32 | reg("r0")
    inferior.write_memory(pc, word)
    set_registers(pc=pc, r0=r0, r1=r1)
    if stepped != pc + 4:
        raise RuntimeError("timer read at 0x%x stepped to 0x%x" % (pc, stepped))
    return count


def mark(name):
    marks.append({"name": name, "pc": reg("pc"), "ticks": timer_count()})


def run_to(*addresses):
    """Continues to the first of addresses; a halt of the image ends the walk."""
    gdb.execute("delete")
    halts = sorted({base + sym["halt_with_message"] for base in bases})
    for a in list(addresses) + halts:
        gdb.execute("break *0x%x" % a, to_string=True)
    gdb.execute("continue", to_string=True)
    pc = reg("pc")
    if pc in halts:
        message = gdb.parse_and_eval("(char *)$r0").string()
        raise RuntimeError("the image halted: %s" % message)
    if pc not in addresses:
        raise RuntimeError("stopped at 0x%x, expected one of %s" % (pc, ", ".join("0x%x" % a for a in addresses)))
    return pc


def through_call(name):
    """At a routine's first instruction: marks it, runs to its return and marks that."""
    mark(name)
    run_to(reg("lr"))
    mark(name + "_return")


def tail(run_at):
    """From the overwrite test of the copy that runs to run_unpacker, with the enable
    method on the way when the caches were deferred."""
    pc = run_to(run_at + sym["run_enable_method"], run_at + sym["run_unpacker"])
    if pc == run_at + sym["run_enable_method"]:
        mark("enable")
        run_to(run_at + sym["run_unpacker"])


def walk():
    bases.append(load)
    mark("reset")
    run_to(load + sym["boot_flow"])
    mark("boot_flow")
    run_to(load + sym["lowest_bank_or_fallback"])
    mark("bank_lookup")
    pc = run_to(load + sym["run_enable_method"], load + sym["recompute_point"])
    if pc == load + sym["run_enable_method"]:
        mark("enable")
        run_to(load + sym["recompute_point"])
    mark("recompute_point")
    kernel = reg("r4") & ~1
    facts["kernel_address"] = kernel
    # The first pass either moves the image (and cleans the copy) or goes on in place.
    pc = run_to(load + sym["run_clean_method"], load + sym["run_enable_method"], load + sym["run_unpacker"])
    run_at = load
    if pc == load + sym["run_clean_method"]:
        offset = reg("r5")  # destination - source of the copy just made
        facts["copy_clean"] = [reg("r0"), reg("r1")]
        through_call("copy_clean")
        run_at = load + offset
        bases.append(run_at)
        run_to(run_at + sym["recompute_point"])
        mark("copy_recompute_point")
        tail(run_at)
    elif pc == load + sym["run_enable_method"]:
        mark("enable")
        run_to(load + sym["run_unpacker"])
    facts["run_at"] = run_at
    facts["unpacker_args"] = [reg("r0"), reg("r1"), reg("r2"), reg("r3")]
    facts["sctlr"] = reg("SCTLR")
    through_call("run_unpacker")
    run_to(run_at + sym["run_clean_method"])
    facts["kernel_clean"] = [reg("r0"), reg("r1")]
    through_call("kernel_clean")
    run_to(run_at + sym["final_jump"])
    mark("final_jump")
    run_to(kernel)
    mark("kernel_entry")


def main():
    global inferior
    result = {"marks": marks, "facts": facts}
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set architecture arm", to_string=True)
    try:
        gdb.execute("target remote 127.0.0.1:%d" % cfg["port"], to_string=True)
        inferior = gdb.selected_inferior()
        walk()
        gdb.execute("delete")
        if "dump" in cfg:
            kernel = facts["kernel_address"]
            gdb.execute("dump binary memory %s 0x%x 0x%x" % (cfg["dump"]["file"], kernel,
                                                             kernel + cfg["dump"]["length"]))
            gdb.execute("kill")
        else:
            # The kernel runs on to its report and its exit.
            try:
                gdb.execute("continue", to_string=True)
            except gdb.error:
                pass
    except (gdb.error, gdb.MemoryError, RuntimeError) as e:
        result["error"] = str(e)
        try:
            gdb.execute("kill")  # ends QEMU, which would otherwise go on in the halt
        except gdb.error:
            pass
    with open(cfg["result"], "w") as f:
        json.dump(result, f)


main()
