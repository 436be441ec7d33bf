# The runs of textdb that the CI stages make on the shipped examples, as the tool's registry lists
# them (textdb --list-commands): sourced by the stages, so that a new command is run by each of
# them as soon as its registry entry names a run.

# textdb_runs TOOL: fills TEXTDB_RUNS with the registry's runs ("COMMAND ARG..." each, the words
# SCHEMA, FILE and OUT standing for an example's schema, the example and an output file) and
# names the commands that the registry gives no run.
textdb_runs() {
  local line
  TEXTDB_RUNS=()
  while IFS= read -r line; do
    if [[ $line == *" "* ]]; then
      TEXTDB_RUNS+=("$line")
    else
      echo "-- textdb $line: the registry names no CI run"
    fi
  done < <("$1" --list-commands)
  ((${#TEXTDB_RUNS[@]})) || { echo "textdb --list-commands gave no run" >&2; return 1; }
}

# textdb_run_takes_schema RUN: true when the run names a schema (it is then made once per schema).
textdb_run_takes_schema() {
  [[ " $1 " == *" SCHEMA "* ]]
}

# textdb_run_args RUN EXAMPLE SCHEMA OUT: fills TEXTDB_ARGS with the run's arguments, its words
# SCHEMA, FILE and OUT replaced.
textdb_run_args() {
  local word words
  read -ra words <<<"$1"
  TEXTDB_ARGS=()
  for word in "${words[@]}"; do
    case $word in
      SCHEMA) TEXTDB_ARGS+=("$3") ;;
      FILE) TEXTDB_ARGS+=("$2") ;;
      OUT) TEXTDB_ARGS+=("$4") ;;
      *) TEXTDB_ARGS+=("$word") ;;
    esac
  done
}
