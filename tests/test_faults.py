"""Resource failures inside a call: each reaches Python as an exception, the call
leaves no thread running and the interpreter goes on. Run in a subprocess with a
lowered address-space limit so that a fault cannot take the test session down."""

import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.unsanitized

PRELUDE = textwrap.dedent(
    """
    import os, resource, time, korvex

    def vm_bytes():
        return int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")

    def limit_address_space(headroom):
        resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + headroom, resource.RLIM_INFINITY))

    def unlimit():
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    def thread_count():
        # A joined thread can stay listed for a moment while the kernel finishes its exit.
        for _ in range(300):
            count = len(os.listdir("/proc/self/task"))
            if count == 1:
                break
            time.sleep(0.01)
        return count

    def outcome(call):
        try:
            call()
            return "returned"
        except Exception as error:
            return f"{type(error).__name__}: {error}"
    """
)


def run_script(body):
    script = PRELUDE + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


# Every edge comes from the even rows, which worker 0 (a started thread) sweeps; the
# calling thread's worker keeps nothing.
STARTED_THREAD_ONLY = "korvex.SBM(24000, [[1.0, 1.0], [0.0, 0.0]], [i % 2 for i in range(24000)], 2, 1, 2)"
# Every edge comes from the odd rows, swept on the calling thread while worker 0 runs.
CALLING_THREAD_ONLY = "korvex.SBM(24000, [[0.0, 0.0], [1.0, 1.0]], [i % 2 for i in range(24000)], 2, 1, 2)"


@pytest.mark.parametrize("call", [STARTED_THREAD_ONLY, CALLING_THREAD_ONLY, "korvex.ER(24000, 1.0, 1, 1, 2)",
                                  "korvex.ER(24000, 1.0, 6, 1, 2)"])
def test_out_of_memory_in_a_worker_gives_memory_error(call):
    lines = run_script(
        f"""
        limit_address_space(400 << 20)
        print(outcome(lambda: {call}))
        unlimit()
        print(thread_count())
        print(korvex.ER(3, 1.0, 2, 1, 1))
        """
    )
    assert lines[0].startswith("MemoryError")
    assert lines[1] == "1"  # no native thread outlived the call
    assert lines[2] == "{'row': [0, 0, 2, 2, 1, 1], 'col': [1, 2, 0, 1, 0, 2]}"
