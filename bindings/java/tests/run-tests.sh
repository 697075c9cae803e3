#!/usr/bin/env bash
# Runs the org.fernix JUnit tests with the console launcher in a scratch
# directory: FernixSend finds its certificates and writes its log in the
# current directory, which a JVM cannot change.
#   usage: run-tests.sh JAVA LAUNCHER_JAR TESTS_JAR CLASSPATH
#          (CLASSPATH: what the tests need besides JUnit, TESTS_JAR among them)
#   environment: FERNIX_LIBRARY (the library), FERNIX_CLI (the fernix tool)
set -euo pipefail
java="$1" launcher="$2" tests="$3" classpath="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$java" -Dfernix.test.classpath="$classpath" -jar "$launcher" --disable-banner --disable-ansi-colors \
  --details=tree --fail-if-no-tests --class-path "$classpath" --scan-class-path "$tests"
