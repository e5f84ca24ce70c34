#!/usr/bin/env python3
"""The reference beside the board's software ceiling: frames per second from one python-can station to
another on python-can's in-process virtual bus (Debian's python3-can)."""
import sys
import time

try:
    import can
except ImportError:
    sys.exit("python_can_virtual: python-can is not installed (Debian package python3-can)")

FRAMES = 200000

with can.Bus(interface="virtual", channel="bench", receive_own_messages=False) as sender, can.Bus(
    interface="virtual", channel="bench"
) as receiver:
    message = can.Message(arbitration_id=0x5B7, is_extended_id=False, data=bytes(8))
    start = time.perf_counter()
    for _ in range(FRAMES):
        sender.send(message)
    received = 0
    while receiver.recv(timeout=1) is not None:
        received += 1
        if received == FRAMES:
            break
    seconds = time.perf_counter() - start
    print(f"python-can virtual bus: {received} frames in {seconds:.2f} s, {received / seconds:.0f} frames/s")
    if received != FRAMES:
        sys.exit(f"python_can_virtual: {FRAMES - received} frames lost")
