"""Benchmark data that the project makes itself, so that the runner works anywhere.

Every generator is seeded: the same call gives the same value on every machine and run, which
also lets a change to the encoder be checked for identical output bytes.
"""

from __future__ import annotations

import datetime
import random
import string
from typing import Any

FIRST = ["Ann", "Bob", "Chloé", "Dmitri", "Eve", "Farid", "Grace", "Hiro", "Inès", "Jun", "Kai", "Lena"]
LAST = ["Smith", "Müller", "Tanaka", "García", "Nowak", "Okafor", "Rossi", "Lee", "Dubois", "Kim"]
CITIES = ["Berlin", "Lagos", "Osaka", "Lima", "Oslo", "Pune", "Quito", "Rome", "Seoul", "Tunis"]
TAGS = ["admin", "beta", "vip", "new", "trial", "staff", "bot", "partner", "legacy", "eu", "us"]
WORDS = (
    "the of and to in is was for on that with as by at from his her an were which this be are "
    "not have had it its they or one but all their has been would will more two when there can "
    "time new first who into people year also some other could these only after state may over"
).split()


def records(n: int = 10_000, seed: int = 1) -> list[dict[str, Any]]:
    """Rows of a user table: the same keys in every dict, repeated short strings."""
    rng = random.Random(seed)
    start = datetime.datetime(2020, 1, 1)
    rows = []
    for i in range(n):
        first, last = rng.choice(FIRST), rng.choice(LAST)
        rows.append(
            {
                "id": 100_000 + i,
                "name": f"{first} {last}",
                "email": f"{first.lower()}.{last.lower()}{rng.randrange(100)}@example.com",
                "age": rng.randrange(18, 90),
                "active": rng.random() < 0.8,
                "score": round(rng.uniform(0, 100), 2),
                "balance": rng.randrange(-50_000, 1_000_000),
                "city": rng.choice(CITIES),
                "tags": rng.sample(TAGS, rng.randrange(0, 4)),
                "created": (start + datetime.timedelta(seconds=rng.randrange(10**8))).isoformat(),
                "manager_id": None if rng.random() < 0.3 else rng.randrange(100_000, 100_000 + n),
            }
        )
    return rows


def api_responses(n: int = 300, seed: int = 2) -> list[dict[str, Any]]:
    """Replies of a paginated web API: envelopes, nested objects, URLs, optional fields."""
    rng = random.Random(seed)
    replies = []
    for page in range(n):
        items = []
        for j in range(rng.randrange(5, 25)):
            oid = page * 100 + j
            item: dict[str, Any] = {
                "id": oid,
                "type": rng.choice(["order", "refund", "invoice"]),
                "url": f"https://api.example.com/v2/orders/{oid}",
                "status": rng.choice(["open", "paid", "shipped", "cancelled"]),
                "amount": {"value": rng.randrange(100, 100_000), "currency": rng.choice(["EUR", "USD", "JPY"])},
                "customer": {
                    "id": rng.randrange(10_000),
                    "name": f"{rng.choice(FIRST)} {rng.choice(LAST)}",
                    "verified": rng.random() < 0.5,
                },
                "lines": [
                    {"sku": f"SKU-{rng.randrange(1000):04d}", "qty": rng.randrange(1, 5), "price": rng.randrange(100, 10_000)}
                    for _ in range(rng.randrange(1, 4))
                ],
            }
            if rng.random() < 0.3:
                item["note"] = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 20)))
            if rng.random() < 0.2:
                item["coupon"] = None
            items.append(item)
        replies.append(
            {
                "status": 200,
                "ok": True,
                "data": items,
                "pagination": {
                    "page": page,
                    "per_page": 25,
                    "next": f"https://api.example.com/v2/orders?page={page + 1}",
                    "prev": None if page == 0 else f"https://api.example.com/v2/orders?page={page - 1}",
                },
                "meta": {"request_id": "".join(rng.choices(string.hexdigits.lower(), k=32)), "took_ms": rng.randrange(1, 300)},
            }
        )
    return replies


def numeric_arrays(n: int = 50_000, seed: int = 3) -> dict[str, list[Any]]:
    """Columns of numbers: small and large ints, measured floats, a time series."""
    rng = random.Random(seed)
    return {
        "small_ints": [rng.randrange(0, 200) for _ in range(n)],
        "counters": [rng.randrange(0, 70_000) for _ in range(n)],
        "large_ints": [rng.randrange(-(2**62), 2**62) for _ in range(n // 5)],
        "floats": [rng.gauss(0, 1000) for _ in range(n)],
        "series": [[1_600_000_000 + 60 * i, round(20 + rng.random() * 5, 3)] for i in range(n // 5)],
    }


def long_text(seed: int = 4) -> dict[str, Any]:
    """A few long documents, mostly ASCII, one in Japanese, one mixed Latin."""
    rng = random.Random(seed)

    def prose(words: int) -> str:
        return " ".join(rng.choice(WORDS) for _ in range(words))

    return {
        "title": "Benchmark corpus",
        "chapters": [prose(rng.randrange(2_000, 6_000)) for _ in range(40)],
        "japanese": "".join(rng.choice("日本語の文章はとても長いですね。東京大阪京都") for _ in range(50_000)),
        "latin": " ".join(rng.choice(["café", "naïve", "über", "señor", "façade", "jalapeño"]) for _ in range(30_000)),
    }


def python_values(n: int = 2_000, seed: int = 5) -> list[Any]:
    """Values beyond JSON: tuples, bytes, ints past 64 bits, int keys. Not every codec takes them."""
    rng = random.Random(seed)
    return [
        {
            "point": (rng.random(), rng.random()),
            "blob": rng.randbytes(rng.randrange(8, 64)),
            "big": rng.randrange(2**64, 2**80),
            "by_id": {rng.randrange(1000): "x", rng.randrange(1000): "y"},
            "flags": [rng.random() < 0.5 for _ in range(16)],
        }
        for _ in range(n)
    ]


def generated() -> dict[str, Any]:
    """Every generated dataset, by name."""
    return {
        "records (generated)": records(),
        "api_responses (generated)": api_responses(),
        "numeric_arrays (generated)": numeric_arrays(),
        "long_text (generated)": long_text(),
        "python_values (generated)": python_values(),
    }
