#include "ledger/transicoes_livro.h"

#include "foundation/log.h"
#include "ledger/livro_numeros.h"

namespace {

const unsigned R = 1u << LIVRO_RESERVADO, G = 1u << LIVRO_GRAVADO, E = 1u << LIVRO_ENVIADO,
               I = 1u << LIVRO_INCERTO, A = 1u << LIVRO_ABANDONADO, P = 1u << LIVRO_PERDIDO,
               S = 1u << LIVRO_RESOLVIDO;
const unsigned TODOS = R | G | E | I | A | P | S;
const unsigned M = LIVRO_EM_MARCA, NENHUMA = LIVRO_SEM_LINHA, SAI = LIVRO_SAI;

const char* const NOMES[TRANSICOES_LIVRO] = {
    "reserva", "grava",  "envia", "incerto", "abandona", "perde", "libera", "resolve", "apaga", "apagaProprio",
    "guardaPendente", "substituiPendente", "guardaRetorno", "marca", "passaMarca", "moveMarca", "desmarca"};

}  // namespace

const std::vector<RegraTransicaoLivro>& regrasTransicoesLivro() {
    // Never destroyed: a reply delivered at exit still settles its row.
    static const auto* regras = new std::vector<RegraTransicaoLivro>{
        {TRANSICAO_RESERVA, NENHUMA | R, DONO_QUALQUER, R},
        {TRANSICAO_GRAVA, NENHUMA | R, DONO_QUALQUER, R | G | I | A},
        {TRANSICAO_GRAVA, G | E | I | A | P | S, DONO_DA_CHAMADA_OU_NINGUEM, R | G | I | A},
        {TRANSICAO_ENVIA, G, DONO_DA_CHAMADA, E},
        {TRANSICAO_INCERTO, G | E, DONO_DA_CHAMADA, I},
        {TRANSICAO_ABANDONA, G | E | I, DONO_DA_CHAMADA, A},
        {TRANSICAO_PERDE, R | G | I, DONO_DA_CHAMADA, P},
        {TRANSICAO_LIBERA, R, DONO_DA_CHAMADA, SAI},
        {TRANSICAO_RESOLVE, E | I, DONO_DA_CHAMADA, S},
        {TRANSICAO_APAGA, TODOS | M, DONO_DA_CHAMADA, SAI},
        {TRANSICAO_APAGA_PROPRIO, G | E | I | A, DONO_DA_CHAMADA, SAI},
        {TRANSICAO_GUARDA_PENDENTE, NENHUMA, DONO_QUALQUER, E | I},
        {TRANSICAO_SUBSTITUI_PENDENTE, NENHUMA | E | I, DONO_QUALQUER, E | I},
        {TRANSICAO_GUARDA_RETORNO, NENHUMA, DONO_QUALQUER, E},
        {TRANSICAO_MARCA, NENHUMA | M, DONO_QUALQUER, M | E | I},
        {TRANSICAO_MARCA, TODOS, DONO_DA_CHAMADA_OU_NINGUEM, M | E | I},
        {TRANSICAO_PASSA_MARCA, G | E | I, DONO_DA_CHAMADA, M | E | I},
        {TRANSICAO_MOVE_MARCA, M, DONO_NINGUEM, M},
        {TRANSICAO_DESMARCA, M, DONO_NINGUEM, SAI},
    };
    return *regras;
}

const char* nomeTransicaoLivro(TransicaoLivro t) {
    return t >= 0 && t < TRANSICOES_LIVRO ? NOMES[t] : "(nenhuma)";
}

namespace {

bool donoAceito(DonoTransicaoLivro regra, DonoTransicaoLivro dono) {
    switch (regra) {
        case DONO_QUALQUER: return true;
        case DONO_DA_CHAMADA_OU_NINGUEM: return dono == DONO_DA_CHAMADA || dono == DONO_NINGUEM;
        default: return dono == regra;
    }
}

}  // namespace

bool transicaoLivroPermitida(TransicaoLivro t, unsigned de, DonoTransicaoLivro dono, unsigned para) {
    for (const RegraTransicaoLivro& r : regrasTransicoesLivro()) {
        if (r.transicao != t || !(r.de & de)) continue;
        if (!(de & NENHUMA) && !donoAceito(r.dono, dono)) continue;
        if ((para & ~r.para) == 0) return true;
    }
    return false;
}

unsigned destinosTransicaoLivro(TransicaoLivro t) {
    unsigned para = 0;
    for (const RegraTransicaoLivro& r : regrasTransicoesLivro())
        if (r.transicao == t) para |= r.para;
    return para;
}

TransicaoLivro transicaoParaEstado(int para) {
    for (TransicaoLivro t : {TRANSICAO_ENVIA, TRANSICAO_INCERTO, TRANSICAO_ABANDONA})
        if (destinosTransicaoLivro(t) == bitEstadoLivro(para)) return t;
    return TRANSICOES_LIVRO;
}

std::string condicaoTransicaoLivro(TransicaoLivro t, int* donos) {
    *donos = 0;
    std::string condicao;
    for (const RegraTransicaoLivro& r : regrasTransicoesLivro()) {
        if (r.transicao != t || !(r.de & ~NENHUMA)) continue;
        std::string estados;
        if (r.de & TODOS) {
            estados = "(ARQUIVO = '' AND ESTADO IN (";
            const char* separa = "";
            for (int e = 0; e < 7; e++) {
                if (!(r.de & bitEstadoLivro(e))) continue;
                estados += separa + std::to_string(e);
                separa = ", ";
            }
            estados += "))";
        }
        if (r.de & M) estados += std::string(estados.empty() ? "" : " OR ") + "ARQUIVO <> ''";
        std::string dono;
        switch (r.dono) {
            case DONO_DA_CHAMADA: dono = " AND DONO = ?"; ++*donos; break;
            case DONO_NINGUEM: dono = " AND DONO = ''"; break;
            case DONO_DA_CHAMADA_OU_NINGUEM: dono = " AND DONO IN (?, '')"; ++*donos; break;
            case DONO_QUALQUER: break;
        }
        condicao += std::string(condicao.empty() ? "" : " OR ") + "((" + estados + ")" + dono + ")";
    }
    // A transition that starts only where no row is changes none.
    return condicao.empty() ? "0" : "(" + condicao + ")";
}

void recusaTransicaoLivro(const char* operacao, TransicaoLivro t, long long id, const std::string& chaveSerie,
                          long long numero, int de, int para, const std::string& dono) {
    const std::string linha =
        id > 0 ? "linha " + std::to_string(id) : "numero " + std::to_string(numero) + " da serie " + chaveSerie;
    const std::string origem = de < 0 ? std::string("o da linha") : std::to_string(de);
    Logger.loga(Log::APP, Log::ERRO, 0, "%s - transicao %s recusada: %s, estado %s para %d, dono %s", operacao,
                nomeTransicaoLivro(t), linha.c_str(), origem.c_str(), para, dono.c_str());
}
