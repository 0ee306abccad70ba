"""What a started thread may call, read off the compiled module.

A started thread has no C++ exception state and no lazily allocated thread-local storage
of the C++ runtime; creating either when memory is short makes the C library end the
process instead of failing. So everything a worker runs (the thread entry, the model
workers, the sweeps, the kernels, the buffer growth) and everything a fill thread of the
hand-over runs (copying buffers into the result lists, giving their pages back) must stay
clear of the exception machinery, of __tls_get_addr and of the throwing operator new.
This walks the direct calls from both kinds of thread entry in the module's disassembly
and checks every function it reaches; likewise for korvex_scale._native, whose threads
run parts of a sweep, or pieces of the copy into its arrays and of the shift that
prepares buffer pages to become the arrays'. The sanitizer builds are left out: their
instrumentation calls its own runtime from every function."""

import re
import shutil
import subprocess

import korvex
import korvex_scale._native as scale_native
import pytest

from model_registry import NAMES

pytestmark = pytest.mark.unsanitized


# The C library and the math library are all a worker needs; the thread's state object is
# released through operator delete and the (empty) destructor of its base.
ALLOWED_EXTERNAL = {"exp", "sqrt", "malloc", "realloc", "free", "mmap", "mremap", "munmap", "madvise",
                    "memcpy", "memmove", "memset", "__stack_chk_fail", "operator delete(void*, unsigned long)",
                    "operator delete(void*)", "std::thread::_State::~_State()"}
FORBIDDEN = re.compile(r"__cxa_|_Unwind_|__tls_get_addr|uncaught_exception|operator new|__throw_|terminate|"
                       r"__gxx_personality")

# korvex_scale's threads also signal the waiting thread that the run is done (the futex
# wake of a std::binary_semaphore), and wait between runs for the next (a mutex and a
# condition of the C library, module/part_scheduler.hpp's PoolWakeup).
# The skip method's jumps take a logarithm (log, log1p); a thread that copies runs into
# the arrays yields while the last sweeps finish (sched_yield).
SCALE_ALLOWED_EXTERNAL = ALLOWED_EXTERNAL | {"syscall", "log", "log1p", "sched_yield", "pthread_mutex_lock",
                                             "pthread_mutex_unlock", "pthread_cond_wait"}

HEADER = re.compile(r"^[0-9a-f]+ <(.*)>:$")
BRANCH = re.compile(r"\s(?:call|jmp)\w*\s+(?:[0-9a-f]+ <(?P<target>.+?)(?P<offset>\+0x[0-9a-f]+)?>|(?P<indirect>\*.*))$")


def symbol(name):
    return re.sub(r"@@\S+$", "", name)  # the version of a dynamic symbol


def disassembly(path=korvex.__file__):
    objdump = shutil.which("objdump")
    assert objdump, "objdump (binutils) is needed to inspect the module"
    done = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", path], capture_output=True,
                          text=True, check=True)
    functions, current = {}, None
    for line in done.stdout.splitlines():
        header = HEADER.match(line)
        if header:
            current = symbol(header.group(1))
            functions[current] = []
        elif current is not None and (branch := BRANCH.search(line)):
            if branch.group("indirect"):
                functions[current].append(("indirect", branch.group("indirect")))
            elif symbol(branch.group("target")) != current:  # jumps within a function are not calls
                # A target named by an offset from another symbol is a function without a
                # symbol of its own (a stripped module), which the walk cannot follow.
                kind = "unnamed" if branch.group("offset") else "direct"
                functions[current].append((kind, symbol(branch.group("target"))))
    return functions


def walk(functions, roots):
    reached, external, unfollowed = set(), set(), []
    stack = list(roots)
    while stack:
        name = stack.pop()
        if name in reached:
            continue
        reached.add(name)
        for kind, target in functions.get(name, []):
            if kind != "direct":
                unfollowed.append((name, kind, target))
            elif target.endswith("@plt") or target not in functions:
                external.add(target.removesuffix("@plt"))
            else:
                stack.append(target)
    return reached, external, unfollowed


def thread_entries(functions, runner):
    # What a started thread runs: the thread's state object, whose _M_run calls the worker
    # or the fill part (inlined there or called from there), and its destructor.
    return [name for name in functions
            if f"korvex::{runner}<" in name and ("::_M_run()" in name or "::~_State_impl()" in name)]


@pytest.fixture(scope="module")
def functions():
    return disassembly()


@pytest.fixture(scope="module")
def worker_path(functions):
    roots = thread_entries(functions, "run_workers") + thread_entries(functions, "run_parts")
    return (roots, *walk(functions, roots))


def test_every_model_has_its_thread_entry(worker_path):
    roots = worker_path[0]
    for model in NAMES:
        assert any(f"generate_edges<korvex::{model}>" in root and "_M_run" in root for root in roots), model


def test_the_fill_threads_are_walked(functions):
    roots = thread_entries(functions, "run_parts")
    assert any("merge_edge_buffers" in root and "_M_run" in root for root in roots), roots
    _, external, _ = walk(functions, roots)
    # a fill thread gives the pages it has copied back, and calls nothing of Python
    assert "madvise" in external
    assert not [name for name in external if name.startswith(("Py", "_Py"))]


def test_workers_call_only_the_c_and_math_libraries(worker_path):
    _, reached, external, unfollowed = worker_path
    assert not unfollowed, unfollowed[:5]
    assert external <= ALLOWED_EXTERNAL, sorted(external - ALLOWED_EXTERNAL)
    assert not [name for name in reached | external if FORBIDDEN.search(name)]
    # the sweeps and the growth of the edge buffers are on the path
    assert {"exp", "realloc", "mremap"} <= external


def pool_body(functions):
    # The threads of korvex_scale's part queue start in PartPool::body, whose address the
    # thread's start (platform/thread_start.hpp) calls; between its wake-ups it calls each
    # run's PartPool::pull<Work> through the run's one pointer (queue_entries).
    body = [name for name in functions if name.startswith("korvex::PartPool::body(")]
    assert len(body) == 1, body
    return body[0]


def queue_entries(functions):
    # Every run's parts, pulled by PartPool::pull<Work>, one per kind of run. Some of their
    # names are too deep for the demangler and stay mangled (...8PartPool4pullI...).
    return [name for name in functions if "korvex::PartPool::pull<" in name or "8PartPool4pullI" in name]


@pytest.fixture(scope="module")
def scale_functions():
    return disassembly(scale_native.__file__)


def test_korvex_scale_threads_call_only_the_c_and_math_libraries(scale_functions):
    runs = queue_entries(scale_functions)
    for model in NAMES:  # a sweep entry per model ...
        assert any(f"PartPool::pull<korvex::scale_edges<korvex::{model}>" in root for root in runs), model
    # ... and, shared by every model, one that copies into the arrays and one that shifts
    # entries within pages that then move into them
    assert len([root for root in runs if "PartPool::pull<korvex::run_copy<" in root]) == 1, runs
    assert len([root for root in runs if "PartPool::pull<korvex::gather_pages<" in root]) == 1, runs
    body = pool_body(scale_functions)
    reached, external, unfollowed = walk(scale_functions, [body, *runs])
    # the one call not followed: the pool's thread calls the run's pull (the runs walked)
    assert [(name, kind) for name, kind, _ in unfollowed] == [(body, "indirect")], unfollowed[:5]
    assert external <= SCALE_ALLOWED_EXTERNAL, sorted(external - SCALE_ALLOWED_EXTERNAL)
    assert not [name for name in reached | external if FORBIDDEN.search(name)]
    assert not [name for name in external if name.startswith(("Py", "_Py"))]
    # the sweeps, the buffers' growth and the copy that gives pages back are on the path
    assert {"exp", "realloc", "mremap", "memcpy", "madvise"} <= external
    # the runs copied by their own threads (module/run_gather.hpp), which yield while the
    # last sweeps finish, are on it too
    assert "sched_yield" in external


def test_the_thread_start_only_calls_the_body(scale_functions):
    # The one indirect call on a korvex_scale thread: the start calls the body it was given.
    start = [name for name in scale_functions if name.startswith("korvex::StartedThread::run(")]
    assert len(start) == 1, start
    calls = scale_functions[start[0]]
    assert [kind for kind, _ in calls] == ["indirect"], calls
