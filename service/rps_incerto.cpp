#include "service/rps_incerto.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "documents/documento_geral.h"
#include "documents/gravacao_pendente.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "service/documento_generico.h"

const char* const PASTA_RPS_INCERTOS = "NFSeIncerta";

namespace {

// Longest file read back (an RPS is far smaller).
const size_t MAXIMO_RPS = 8u * 1024u * 1024u;

std::string valor(DocumentoXML* x, const char* caminho) {
    char* v = x ? x->xpath("%s", caminho) : nullptr;
    return v ? std::string(v) : std::string();
}

// A whole non-negative number below 2^32, blanks around it allowed (as the
// query takes the RPS number); "" otherwise.
std::string numero(const std::string& t) {
    size_t i = 0, f = t.size();
    while (i < f && isspace((unsigned char)t[i])) i++;
    while (f > i && isspace((unsigned char)t[f - 1])) f--;
    if (i == f || f - i > 10) return std::string();
    unsigned long long v = 0;
    for (size_t k = i; k < f; k++) {
        if (t[k] < '0' || t[k] > '9') return std::string();
        v = v * 10 + (unsigned long long)(t[k] - '0');
    }
    if (v == 0 || v > 0xFFFFFFFFull) return std::string();
    return std::to_string(v);
}

// The file name of one RPS: its issuer, environment, series and number,
// hashed (the series is free text), in the characters a file name takes.
std::string nome(const std::string& cnpj, const std::string& ambiente, const std::string& serie,
                 const std::string& numeroRPS) {
    if (numeroRPS.empty()) return std::string();
    const std::string chave = cnpj + "\n" + ambiente + "\n" + serie + "\n" + numeroRPS;
    char* h = hashConteudoPendente(chave.c_str());
    if (!h) return std::string();
    std::string r = "RPS_";
    for (const char* p = h; *p; p++) {
        if (*p == '=') break;
        r += *p == '+' ? '-' : *p == '/' ? '_' : *p;
    }
    free(h);
    return r + ".xml";
}

}  // namespace

std::string pastaRPSIncertos() {
    return pastaNaBase(PASTA_RPS_INCERTOS);
}

std::string nomeRPSIncerto(DocumentoXML* consulta) {
    if (valor(consulta, "/Consulta/ModeloDocumento") != "NFSe") return std::string();
    const std::string ambiente = valor(consulta, "/Consulta/tpAmb");
    return nome(valor(consulta, "/Consulta/CnpjEmissor"), ambiente.empty() ? "0" : ambiente,
                valor(consulta, "/Consulta/Serie"), numero(valor(consulta, "/Consulta/NumeroInicial")));
}

bool guardaRPSIncerto(const std::string& arquivo, const char* rps) {
    if (arquivo.empty() || !rps) return false;
    std::string pasta = pastaRPSIncertos();
    mkdir(pasta.c_str(), 0700);
    pasta.pop_back();
    int r = criaArquivoExclusivo(pasta, arquivo, rps, strlen(rps), true, nullptr);
    // The same RPS asked for again: the newer text replaces the older.
    if (r == 0) r = substituiArquivoPendente(pasta + "/" + arquivo, rps, strlen(rps)) ? 1 : -1;
    if (r != 1)
        Logger.loga(Log::APP, Log::ERRO, 0, "guardaRPSIncerto - RPS nao gravado em %s/%s", pasta.c_str(),
                    arquivo.c_str());
    return r == 1;
}

DocumentoGeral* leRPSIncerto(const std::string& arquivo) {
    if (arquivo.empty()) return nullptr;
    const std::string caminho = pastaRPSIncertos() + arquivo;
    size_t tamanho = 0;
    char* texto = leArquivoRegular(caminho, &tamanho);
    if (!texto) return nullptr;
    DocumentoGeral* d = nullptr;
    if (tamanho <= MAXIMO_RPS && strlen(texto) == tamanho) {
        DocumentoGenerico fabrica;
        d = fabrica.novoDocumento(texto);
    }
    free(texto);
    // Only the RPS that query asks for: another file under its name (damaged,
    // foreign) is never sent in its place.
    DocumentoXML* x = d ? d->docXML() : nullptr;
    std::string ambiente = valor(x, "//RPS/tpAmb").substr(0, 1);
    if (!d || d->tipo() != DOC_NFSE ||
        nome(valor(x, "//Prestador/CNPJ_prest"), ambiente.empty() ? "0" : ambiente, valor(x, "//RPS/RPSSerie"),
             numero(valor(x, "//RPS/RPSNumero"))) != arquivo) {
        Logger.loga(Log::APP, Log::ERRO, 0, "leRPSIncerto - arquivo sem o RPS da consulta: %s", caminho.c_str());
        delete d;
        return nullptr;
    }
    d->origemPendente();
    return d;
}

void apagaRPSIncerto(const std::string& arquivo) {
    if (arquivo.empty()) return;
    const std::string caminho = pastaRPSIncertos() + arquivo;
    if (unlink(caminho.c_str()) == 0) sincronizaDiretorioPendentes(pastaDoArquivo(caminho));
}
