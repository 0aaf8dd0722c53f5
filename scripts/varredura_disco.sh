#!/usr/bin/env bash
# The whole disk-failure sweep: on each road of an emission (online, the
# NF-e answered 108 though authorised, contingency with the service down,
# and the resend of that one; a DE alone, a batch of DEs, a DE and its
# cancellation; a CF-e sale and its cancellation on the SAT; an RPS), every
# call of each kind the ledger makes on
# its own files (write, sync, rename, link, removal, creation, lock) fails
# in turn by EIO, a full disk (ENOSPC), a quota (EDQUOT), or the process
# dies right before it; then processes of their own settle. Prints, per road
# and per kind of call, the runs and every broken invariant (all must be 0),
# then the totals per kind. CI runs a sample of the same test. The last
# column is counted, not failed, as the kill campaigns count it: an event (a
# cancellation) or a CF-e export whose process was killed past its answer
# goes again once.
#
#   scripts/varredura_disco.sh [build folder]      (default: build)
#   ESTRADA=reenvio scripts/varredura_disco.sh     only the roads whose name holds it
#   ESTRADA="=lote de DE" scripts/varredura_disco.sh   that road alone (new roads only)
#
# Some 1,500 runs in all, each a few processes; roads run one after another,
# so run several with ESTRADA in parallel to go faster.
set -euo pipefail

raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-"$raiz/build"}"
teste="$build/tests/test_service"
[[ -x "$teste" ]] || { echo "varredura_disco: $teste not found; build test_service first" >&2; exit 1; }

saida="$(mktemp "${TMPDIR:-/tmp}/varredura_disco.XXXXXX")"
trap 'rm -f -- "$saida"' EXIT
rc=0
env KOVRENA_TESTE_DISCO_TODAS=1 ${ESTRADA:+"KOVRENA_TESTE_DISCO_ESTRADA=$ESTRADA"} KOVRENA_TEST_SOURCE="$raiz" "$teste" \
    --gtest_filter='EmissaoEnvio.DiscoQueFalhaNaoPerdeNemDuplicaDesfecho:VarreduraDisco.*' >"$saida" 2>&1 || rc=$?

# "[ disco <road> <kind> ] N chamadas, F falhas (A alcancadas), c1 ..., c7 ...[; c8 ...]":
# the road may hold spaces, the kind is the last word before "]".
python3 - "$saida" <<'FIM'
import re, sys
linha = re.compile(r"^\[ disco (.+) (\S+) \] (\d+) chamadas, (\d+) falhas \((\d+) alcancadas\), (.*)$")
campos = ["sem registro", "numeros duplos", "envios duplicados", "autorizados nao relatados",
          "pendentes apagados sem entrega", "respostas autorizadas sem envio", "com registro em voo",
          "enviados de novo apos morte"]
porTipo = {}
print("%-26s %-10s %8s %7s %10s  %s" % ("estrada", "chamada", "chamadas", "falhas", "alcancadas", "  ".join(campos)))
for l in open(sys.argv[1], errors="replace"):
    m = linha.match(l.strip())
    if not m:
        continue
    estrada, tipo, chamadas, falhas, alcancadas, resto = m.groups()
    valores = [int(v) for v in re.findall(r"(\d+) [a-z]", resto)]
    valores += [0] * (len(campos) - len(valores))
    print("%-26s %-10s %8s %7s %10s  %s" % (estrada, tipo, chamadas, falhas, alcancadas,
                                            "  ".join("%*d" % (len(c), v) for c, v in zip(campos, valores))))
    t = porTipo.setdefault(tipo, [0, 0, 0] + [0] * len(campos))
    for i, v in enumerate([int(chamadas), int(falhas), int(alcancadas)] + valores):
        t[i] += v
print()
print("%-37s %8s %7s %10s  %s" % ("total por chamada", "chamadas", "falhas", "alcancadas", "  ".join(campos)))
for tipo, t in porTipo.items():
    print("%-37s %8d %7d %10d  %s" % (tipo, t[0], t[1], t[2], "  ".join("%*d" % (len(c), v) for c, v in zip(campos, t[3:]))))
FIM
if [[ $rc -ne 0 ]]; then
    echo "varredura_disco: the sweep failed (exit $rc); what broke:" >&2
    grep -E "Failure|Which is|falha\b|Google Test trace|^/.*: [a-z]" "$saida" | head -60 >&2
fi
exit $rc
