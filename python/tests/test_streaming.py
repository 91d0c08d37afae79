"""tovrel.StreamingSSA against numpy's dense SVD of the trailing values after
every push, and its errors."""

from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from tovrel.streaming import StreamingSSA

DATA = Path(__file__).resolve().parents[2] / "data"


def sunspots():
    return pd.read_csv(DATA / "sunspots.csv").iloc[:, -1].to_numpy(dtype=float)


def harmonics(n, seed=3):
    t = np.arange(n)
    rng = np.random.default_rng(seed)
    return 10 + 0.01 * t + 3 * np.sin(2 * np.pi * t / 12) + 2 * np.cos(2 * np.pi * t / 31) + 0.3 * rng.standard_normal(n)


def dense(w, L):
    X = np.lib.stride_tricks.sliding_window_view(w, L).T
    return np.linalg.svd(X, full_matrices=False), X


def hankelize(Y):
    L, K = Y.shape
    flipped = Y[::-1]
    return np.array([flipped.diagonal(k).mean() for k in range(-(L - 1), K)])


@pytest.mark.parametrize("name, x, N, L, k", [
    ("sunspots", sunspots(), 120, 24, 6),
    ("harmonics", harmonics(500), 200, 30, 5),
])
def test_agrees_with_dense_svd_after_every_push(name, x, N, L, k):
    s = StreamingSSA(window=L, rank=k, length=N)
    s.extend(x[:N])
    for t in range(N, x.size + 1):
        if t > N:
            s.push(x[t - 1])
        w = x[t - N:t]
        (U, sv, Vt), X = dense(w, L)
        assert len(s) == t
        np.testing.assert_allclose(s.singular_values, sv[:k], rtol=0, atol=1e-9 * sv[0])
        if (t - N) % 25:
            continue
        E = s.eigenvectors
        assert E.shape == (L, k)
        assert np.all(E[np.argmax(np.abs(E), axis=0), np.arange(k)] > 0)
        # Leading groups with a gap after them: their reconstructions.
        for g in range(1, k + 1):
            if sv[g - 1] - sv[g] < 1e-3 * sv[0]:
                continue
            ref = hankelize(U[:, :g] @ np.diag(sv[:g]) @ Vt[:g])
            got = s.reconstruct([list(range(g))])[0]
            np.testing.assert_allclose(got, ref, rtol=0, atol=1e-8 * np.abs(w).max())
            assert s.last({"lead": list(range(g))})["lead"] == pytest.approx(got[-1], abs=1e-12 * np.abs(w).max())
    assert s.stats["pushes"] == x.size


def test_forecast_follows_the_recurrence():
    x = harmonics(400)
    N, L = 200, 30
    s = StreamingSSA(window=L, rank=5, length=N)
    s.extend(x)
    P = s.eigenvectors[:, [0, 1, 2]]
    pi = P[-1]
    R = P[:-1] @ pi / (1 - pi @ pi)
    y = list(s.reconstruct([[0, 1, 2]])[0])
    for _ in range(10):
        y.append(float(np.dot(R, y[-(L - 1):])))
    np.testing.assert_allclose(s.forecast([0, 1, 2], 10), y[-10:], rtol=1e-9, atol=1e-9)
    assert s.forecast(0, 3, method="vector").shape == (3,)
    with pytest.raises(ValueError):
        s.forecast([0, 1], 3, method="sideways")


def test_errors_leave_the_stream_usable():
    x = harmonics(300)
    s = StreamingSSA(window=20, rank=4, length=100)
    with pytest.raises(RuntimeError, match="seen 0 of the 100"):
        s.singular_values
    bad = x[:150].copy()
    bad[120] = np.nan
    with pytest.raises(ValueError, match="finite"):
        s.extend(bad)
    assert len(s) == 120
    before = s.singular_values
    for v in (np.nan, np.inf, "abc", None):
        with pytest.raises(ValueError):
            s.push(v)
    assert len(s) == 120
    np.testing.assert_array_equal(s.singular_values, before)
    with pytest.raises(ValueError, match="out of range"):
        s.reconstruct([[0, 4]])
    with pytest.raises(ValueError):
        s.last([[1.5]])
    s.extend(x[120:])
    t = StreamingSSA(window=20, rank=4, length=100)
    t.extend(x)
    np.testing.assert_array_equal(s.singular_values, t.singular_values)
    s.reset()
    assert len(s) == 0 and s.stats["pushes"] == 0


@pytest.mark.parametrize("args", [
    dict(window=1, rank=1, length=10),
    dict(window=10, rank=1, length=10),
    dict(window=5, rank=0, length=10),
    dict(window=5, rank=7, length=10),
    dict(window=5, rank=2, length=10, tolerance=-1),
    dict(window=-3, rank=1, length=10),
    dict(window=2.5, rank=1, length=10),
    dict(window=5, rank=2, length=10, recompute_every=0),
])
def test_bad_sizes(args):
    with pytest.raises(ValueError):
        StreamingSSA(**args)


def test_absurd_sizes_are_memory_errors():
    with pytest.raises(MemoryError):
        StreamingSSA(window=2**40, rank=1, length=2**41)


def _tool():
    import os
    lib = os.environ.get("TOVREL_ANALYSIS_LIBRARY") or os.environ.get("TOVREL_LIBRARY", "")
    for parent in Path(lib).resolve().parents:
        tool = parent / "tools" / "tovrel"
        if tool.is_file():
            return tool
    pytest.skip("no tovrel tool in this build")


def test_tool_answers_each_line_before_the_next_arrives():
    import select
    import subprocess

    x = harmonics(60)
    p = subprocess.Popen([str(_tool()), "stream", "--window", "10", "--rank", "3", "--length", "40",
                          "--group", "0-2", "--forecast", "2"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    rows = []
    try:
        for v in x:
            p.stdin.write(f"{v!r}\n".encode())
            ready, _, _ = select.select([p.stdout], [], [], 10)
            assert ready, "no row within 10 s of its value: the tool waits for more input"
            line = p.stdout.readline().decode()
            if not rows and line.startswith("value"):
                assert line.strip() == "value,last_0-2,forecast_1,forecast_2"
                line = p.stdout.readline().decode()
            rows.append(line.rstrip("\n").split(","))
    finally:
        p.stdin.close()
        assert p.wait(10) == 0, p.stderr.read().decode()
    assert [float(r[0]) for r in rows] == list(x)
    assert all(r[1:] == ["", "", ""] for r in rows[:39])
    s = StreamingSSA(window=10, rank=3, length=40)
    for t, v in enumerate(x):
        s.push(v)
        if t >= 39:
            assert float(rows[t][1]) == pytest.approx(s.last([[0, 1, 2]])[0], abs=1e-12 * 20)
            np.testing.assert_allclose([float(f) for f in rows[t][2:]], s.forecast([0, 1, 2], 2), atol=1e-10 * 20)


def test_tool_reports_bad_lines_with_their_number():
    import subprocess

    r = subprocess.run([str(_tool()), "stream", "-w", "2", "-k", "1", "-l", "3"], input=b"1\n2\nabc\n",
                       capture_output=True)
    assert r.returncode == 1
    assert b"<stdin>:3: 'abc' is not a number" in r.stderr
    r = subprocess.run([str(_tool()), "stream", "-w", "2", "-k", "1"], input=b"1\n", capture_output=True)
    assert r.returncode == 2
