"""Test tiers: tests marked slow take minutes; `-m "not slow"` leaves them out."""


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: takes minutes (multi-gigabyte files); part of the full run")
