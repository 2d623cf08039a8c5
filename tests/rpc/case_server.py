"""Serving a whole test program's cases from one Python process.

Each case is one line on standard input, its arguments separated by tabs. What the case prints goes
to standard output, and the case ends with the line "@@end <code>" (0 when it passed).
"""
import gc
import sys
import traceback


def serve(run):
    sys.stderr = sys.stdout
    for line in sys.stdin.buffer:
        code = 0
        try:
            run(*line.decode('utf-8').rstrip('\n').split('\t'))
        except Exception:
            traceback.print_exc(file=sys.stdout)
            code = 1
        gc.collect()  # closes what a case left connected
        print('@@end', code, flush=True)
