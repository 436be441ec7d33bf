#!/usr/bin/env bash
# jobslot.sh COMMAND [ARGUMENT...]: runs COMMAND holding one of the job slots that .ci/run hands
# out to the compilers of every build it runs side by side (a token read from the pipe named by
# ORV_CI_JOBSLOTS, given back when COMMAND ends), so that the stages together run no more
# compilers than the machine has cores. Without ORV_CI_JOBSLOTS, as in a build folder that CI
# configured and a developer builds again, COMMAND simply runs.
if [ -z "${ORV_CI_JOBSLOTS:-}" ] || [ ! -p "$ORV_CI_JOBSLOTS" ]; then
  exec "$@"
fi
exec 8<>"$ORV_CI_JOBSLOTS"
token=
IFS= read -r -n 1 -u 8 token || exec "$@"
"$@" 8>&-
rc=$?
printf '%s' "${token:-x}" >&8
exit $rc
