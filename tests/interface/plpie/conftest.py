"""Every test starts with the package's own default reporter (the logger "plpie"), as a
program does after `import plpie`: tests that set and drop reporters of their own leave no
trace on the next, and a failure's text carries the kernel's reason in every test."""
import pytest

import plpie


@pytest.fixture(autouse=True)
def package_reporter():
    plpie._reporter.set_as_default()
    yield
