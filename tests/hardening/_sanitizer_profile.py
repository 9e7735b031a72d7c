"""pytest plugin loaded by .ci/sanitize.sh: a sanitizer build runs several times slower,
so property tests get no deadline there."""

from hypothesis import settings

settings.register_profile("sanitizer", deadline=None)
settings.load_profile("sanitizer")
