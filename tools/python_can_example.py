#!/usr/bin/python3
"""python-can on the simulated board's CAN bus, through `boardsim socketcand`.

    boardsim socketcand &                          # channel can0 on 127.0.0.1:29536
    tools/python_can_example.py send 123 112233    # a standard data frame; VELMORA --read prints it
    tools/python_can_example.py send 1ABCDEF0 --remote 2
    tools/python_can_example.py receive 1          # prints the next frame, as of VELMORA --write
    tools/python_can_example.py stream 5000        # numbered frames back to back, to measure with
    /usr/bin/python3 -m can.logger -i socketcand -c can0 --host=127.0.0.1 --port=29536

Debian's interpreter, /usr/bin/python3, is the one with python3-can: another python3 first on PATH (a
virtual environment, a local build) may not have it.

Debian's python3-can is the client: `can.Bus(interface="socketcand", ...)`. It writes identifiers without
leading zeros, so an extended one up to 7FF goes out as a standard one; its reader knows data frames
only: a remote frame reaches it as nothing, and every identifier it receives is marked extended.
"""
import argparse
import sys

try:
    import can
except ImportError:
    sys.exit(f"{sys.argv[0]}: {sys.executable} has no python-can; run this with Debian's /usr/bin/python3 "
             "(package python3-can)")


def open_bus(args):
    return can.Bus(interface="socketcand", host=args.host, port=args.port, channel="can0")


def send(args):
    data = bytes.fromhex(args.data)
    identifier = int(args.id, 16)
    extended = len(args.id) == 8 or identifier > 0x7FF
    if args.remote is not None:
        message = can.Message(arbitration_id=identifier, is_extended_id=extended, is_remote_frame=True,
                              dlc=args.remote)
    else:
        message = can.Message(arbitration_id=identifier, is_extended_id=extended, data=data)
    with open_bus(args) as bus:
        bus.send(message)


def receive(args):
    with open_bus(args) as bus:
        print("ready", flush=True)
        for _ in range(args.count):
            message = bus.recv(args.timeout)
            if message is None:
                print(f"no frame within {args.timeout} s", file=sys.stderr)
                return 1
            print(f"{message.arbitration_id:X} {message.dlc} {message.data.hex()}", flush=True)
    return 0


def stream(args):
    with open_bus(args) as bus:
        for number in range(args.count):
            bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=number.to_bytes(8, "big")))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=29536)
    commands = parser.add_subparsers(dest="command", required=True)
    sending = commands.add_parser("send", help="send one frame")
    sending.add_argument("id", help="hex; 8 digits for an extended identifier")
    sending.add_argument("data", nargs="?", default="", help="hex bytes, as 112233")
    sending.add_argument("--remote", type=int, metavar="LEN", help="a remote frame announcing LEN bytes")
    receiving = commands.add_parser("receive", help="print frames as ID LENGTH DATA")
    receiving.add_argument("count", type=int)
    receiving.add_argument("--timeout", type=float, default=10.0)
    streaming = commands.add_parser("stream", help="send COUNT numbered frames back to back")
    streaming.add_argument("count", type=int)
    args = parser.parse_args()
    return {"send": send, "receive": receive, "stream": stream}[args.command](args) or 0


if __name__ == "__main__":
    sys.exit(main())
