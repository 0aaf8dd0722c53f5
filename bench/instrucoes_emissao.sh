#!/usr/bin/env bash
# Instructions per 50-item NFC-e emission, online and in local contingency:
# bench_instrucoes_emissao under callgrind, counting only the measured
# emissions (kovrena_bench_emissao_medida), divided by their number.
#
#   bench/instrucoes_emissao.sh [build folder]      (default: build)
set -euo pipefail

raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-"$raiz/build"}"
programa="$build/bench/bench_instrucoes_emissao"
[[ -x "$programa" ]] || { echo "instrucoes_emissao: $programa not found; build the benchmarks first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "instrucoes_emissao: valgrind not found" >&2; exit 1; }

tmp="$(mktemp -d "${TMPDIR:-/tmp}/instrucoes_emissao.XXXXXX")"
trap 'rm -rf -- "$tmp"' EXIT

for modo in 0 1; do
    nome=$([[ $modo == 0 ]] && echo online || echo contingencia)
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect=kovrena_bench_emissao_medida \
        --callgrind-out-file="$tmp/$nome.out" "$programa" --benchmark_filter="BM_InstrucoesEmissao/$modo/" \
        >"$tmp/$nome.log" 2>&1 || { cat "$tmp/$nome.log" >&2; exit 1; }
    # 20 measured emissions plus the first one of the kind, all inside the
    # toggled function.
    total=$(sed -n 's/^summary: *//p' "$tmp/$nome.out" | head -1)
    chamadas=21
    echo "$nome: $((total / chamadas)) instructions per emission ($total in $chamadas)"
done
