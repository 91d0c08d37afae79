"""Draws docs/co2_forecast.png: the bundled weekly CO2 series, its missing
weeks filled, and its trend and yearly cycle forecast three years ahead
with a 95 % bootstrap prediction interval.

    TOVREL_BUILD=build/native /usr/bin/python3 docs/co2_forecast.py
"""

import sys
from pathlib import Path

import pandas as pd

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
import tovrel  # noqa: E402
from tovrel.forecast_plot import forecast_figure  # noqa: E402

frame = pd.read_csv(ROOT / "data" / "co2.csv")
dates = pd.to_datetime(frame["date"].astype(str), format="%Y%m%d")
x = pd.Series(frame["co2"].to_numpy(float), index=dates)
L, steps = 104, 156
filled, info = tovrel.gapfill(x, L, range(6), return_info=True)
d = tovrel.SSA(filled, window=L)
groups = d.auto_groups()
# The trend, and the yearly cycle: the harmonics of one year and half a year.
yearly = [k for k, p in groups.periods.items() if p and min(abs(p - 52.18), abs(p - 26.09)) < 0.05 * p]
signal = sorted(groups["trend"] + [i for k in yearly for i in groups[k]])
f, lo, hi = d.forecast_interval(signal, steps, level=0.95, bootstrap=500, seed=1, prediction=True)
fit = d.reconstruct({"signal": signal})["signal"]
future = pd.date_range(dates.iloc[-1], periods=steps + 1, freq="7D")[1:]
fig = forecast_figure(filled.to_numpy(), f.to_numpy(), lo.to_numpy(), hi.to_numpy(), x=dates, future_x=future,
                      fit=fit.to_numpy(), level=0.95, interval="prediction",
                      tail=52 * 12, value_name="CO2 (ppm), weekly",
                      title=f"Trend and yearly cycle (components {', '.join(map(str, signal))}, window {L}): "
                            f"{steps} weeks ahead, 95% prediction interval")
fig.savefig(ROOT / "docs" / "co2_forecast.png", dpi=110)
print(f"gap filling: {info['missing']} weeks in {info['iterations']} iterations")
print("groups:", {k: v for k, v in groups.items() if k != "noise"})
print("components forecast:", signal)
for s in (0, 51, 103, 155):
    print(f"{future[s].date()}  {f.iloc[s]:.2f}  [{lo.iloc[s]:.2f}, {hi.iloc[s]:.2f}]")
