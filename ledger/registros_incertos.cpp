#include "ledger/registros_incertos.h"

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "ledger/controle_sequencial_db.h"
#include "ledger/processo.h"

bool gravaIncerto(LinhaLivro& l, bool substitui, bool* existente) {
    if (existente) *existente = false;
    l.dono = identidadeProcesso();
    int falha = 0;
    if (livroGuardaPendente(l, substitui, &falha)) return true;
    if (existente) *existente = !substitui && falha == SQLITE_CONSTRAINT;
    return false;
}

bool gravaIncertoLivre(LinhaLivro& l, int tentativas) {
    const long long inicio = l.numero;
    for (int i = 0; i < tentativas; i++) {
        l.numero = inicio + i;
        bool existente = false;
        if (gravaIncerto(l, false, &existente)) return true;
        LinhaLivro outra;
        bool achou = false;
        if (!existente || !livroBuscaNumero(l.chaveSerie, l.numero, &outra, &achou)) return false;
        if (achou && outra.tipo == l.tipo && outra.documento == l.documento) {
            l.id = outra.id;
            l.dono = outra.dono;
            return true;
        }
    }
    return false;
}

bool buscaIncerto(int tipo, const std::string& chaveSerie, long long numero, LinhaLivro* l) {
    bool achou = false;
    return livroBuscaNumero(chaveSerie, numero, l, &achou) && achou && l->tipo == tipo;
}

bool incertosDoTipo(int tipo, bool todosDonos, std::vector<LinhaLivro>* linhas) {
    std::vector<LinhaLivro> todas;
    if (!livroListaTipo(tipo, &todas)) return false;
    const std::string propria = identidadeProcesso();
    linhas->clear();
    for (LinhaLivro& l : todas) {
        // Another process's record is its own to settle while it lives:
        // two processes settling one record could both tell its outcome.
        if (!todosDonos && !l.dono.empty() && l.dono != propria && !identidadeAusente(l.dono)) continue;
        linhas->push_back(std::move(l));
    }
    return true;
}

bool apagaIncerto(const LinhaLivro& l) {
    return l.id > 0 && livroApaga(l.id, l.dono);
}

bool resolveIncerto(const LinhaLivro& l, const std::string& recibo) {
    return l.id > 0 && livroResolve(l.id, l.dono, recibo);
}

void retomaIncertos(int tipo, const std::function<bool(const LinhaLivro&)>& guarda,
                    const std::function<void(const LinhaLivro&)>& retomada) {
    std::vector<LinhaLivro> linhas;
    if (!livroListaTipo(tipo, &linhas)) return;
    for (const LinhaLivro& l : linhas) {
        if (l.estado != LIVRO_ENVIADO || l.dono.empty() || !identidadeAusente(l.dono)) continue;
        // What asks for it first: a row marked before that is kept would
        // wait for a query nobody makes.
        if (guarda(l) && livroEstado(l.id, LIVRO_ENVIADO, LIVRO_INCERTO, l.dono, true)) retomada(l);
    }
}

FalhaEmBloco gravaEmBloco(const char* operacao, const std::function<bool()>& registra) {
    ControleSequencialDB transacao;
    if (!transacao.IniciaReserva(operacao, true)) return FalhaEmBloco::INICIO;
    FalhaEmBloco r = FalhaEmBloco::NENHUMA;
    if (!registra()) r = FalhaEmBloco::REGISTRO;
    else if (!transacao.FimReserva(operacao, true)) r = FalhaEmBloco::CONFIRMACAO;
    // Nothing of it was committed.
    if (r != FalhaEmBloco::NENHUMA) transacao.FimReserva(operacao, false);
    return r;
}
