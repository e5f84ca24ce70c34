// The object behind the tests' shared precompiled header.
