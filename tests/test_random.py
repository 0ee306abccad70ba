"""The pure-Python stream model against published pcg32 output, and against the module."""

import korvex
import pytest

import reference

# Published output of the pcg32 demonstration program, seeded with initial state 42 and stream 54.
PCG32_42_54 = [0xA15C02B7, 0x7B47F409, 0xBA1D3330, 0x83D2F293, 0xBFA4784B, 0xCBED606E]


def test_reference_stream_matches_published_pcg32():
    rng = reference.pcg32_seeded(42, 54)
    assert [reference.next_u32(rng) for _ in PCG32_42_54] == PCG32_42_54


def test_module_draws_follow_the_published_stream():
    # With p exactly at a draw's value the pair is rejected; one ulp above, accepted.
    # A row of n - 1 candidates with p = 1 - 2^-24 keeps exactly those whose draw is below.
    draws = [(v >> 8) * 2.0**-24 for v in PCG32_42_54]
    n = len(draws) + 1
    for threshold in sorted(set(draws)):
        result = korvex.ER(n, threshold, n, 42, 54)
        # threads = n: worker 0 handles row 0 alone with the stream (42, 54).
        kept = [c for r, c in zip(result["row"], result["col"]) if r == 0]
        assert kept == [i + 1 for i, u in enumerate(draws) if u < threshold]


def test_sequences_differing_in_top_bit_give_the_same_stream():
    a = reference.pcg32_seeded(99, 5)
    b = reference.pcg32_seeded(99, 5 + 2**63)
    assert [reference.next_u32(a) for _ in range(8)] == [reference.next_u32(b) for _ in range(8)]
    assert korvex.ER(30, 0.5, 1, 99, 5) == korvex.ER(30, 0.5, 1, 99, 5 + 2**63)


@pytest.mark.parametrize(
    "seed1, seed2, threads, expected",
    [
        (100, 7, 3, [(100, 7), (100 + 2354, 7 + 5223), (100 + 2 * 2354, 7 + 2 * 5223)]),
        (2**64 - 2, 2**64 - 2, 2, [(2**64 - 2, 2**64 - 2), (2354 - 2, 5223 - 2)]),
    ],
)
def test_worker_seed_derivation(seed1, seed2, threads, expected):
    assert reference.worker_seeds(seed1, seed2, threads) == expected
    # The module's worker k uses exactly that stream for row k (threads >= n).
    n = threads
    result = korvex.ER(n, 0.5, threads, seed1, seed2)
    assert result == reference.sweep(
        n, threads, seed1, seed2, lambda i, j: 0.5
    )


def test_constructed_first_draw():
    for m in (0, 1, 0x800000, 0xFFFFFF):
        seed = reference.seed_with_first_draw(m, 3)
        rng = reference.pcg32_seeded(seed, 3)
        assert reference.uniform_draw(rng) == m * 2.0**-24
