"""The test tiers for pytest: tests marked `slow` run only in the full tier
(VESKDLL_TESTS=full, which scripts/test.sh --all sets); the quick tier
reports them as skipped."""
import os

import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: minutes of work or a whole build; only in the full tier "
                                       "(scripts/test.sh --all)")


def pytest_collection_modifyitems(config, items):
    if os.environ.get("VESKDLL_TESTS") == "full":
        return
    skip = pytest.mark.skip(reason="full tier only (scripts/test.sh --all)")
    for item in items:
        if "slow" in item.keywords:
            item.add_marker(skip)
