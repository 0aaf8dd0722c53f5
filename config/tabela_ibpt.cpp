/*
 * Keeps one state's table of approximate tax rates on disk and in memory, and answers lookups by
 * NCM and EX. The constructor only settles the file names; CarregaTabela reads the file into one
 * text with line offsets and an index laid over it, and pesquisaTabelaIBPT finds a row there and
 * cuts it into fields. A search made before the load finds nothing. ObtemAtualizaTabelaIBPT works
 * from the other end: it downloads JSON, has it turned into the same row format, and renames a
 * temporary file over the table.
 */
#include "config/tabela_ibpt.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <charconv>

#include <nlohmann/json.hpp>

#include "config/configura.h"
#include "config/estado.h"
#include "config/proxy_config.h"
#include "config/tabelas_dados_kovrena.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/bignum.h"
#include "foundation/log.h"
#include "foundation/texto.h"

using nlohmann::json;

namespace {

// Thirteen columns, in the order that the rows of converteRespostaIBPT and the field numbers in
// busca rely on. The header is loaded like any other line, so line counts include it.
const char* const CABECALHO =
    "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;vigenciainicio;vigenciafim;"
    "chave;versao;fonte\r\n";

// One or two digits: the state code goes into a file name.
bool ufValida(const char* uf) {
    if (!uf) return false;
    size_t n = strlen(uf);
    if (n < 1 || n > 2) return false;
    for (size_t i = 0; i < n; i++)
        if (uf[i] < '0' || uf[i] > '9') return false;
    return true;
}

// The parts between ';' (the last only when not empty), as `split` cuts them.
std::vector<std::string_view> campos(std::string_view linha) {
    // "a;;b" gives three parts, the middle one empty, while "a;b;" gives two. The views point into
    // linha and live only as long as its text.
    std::vector<std::string_view> r;
    size_t ini = 0;
    while (true) {
        size_t p = linha.find(';', ini);
        if (p == std::string_view::npos) {
            if (ini < linha.size()) r.push_back(linha.substr(ini));
            break;
        }
        r.push_back(linha.substr(ini, p - ini));
        ini = p + 1;
    }
    return r;
}

// The text before the second ';', or npos when the line has fewer than two.
size_t fimChave(std::string_view linha) {
    // For "1234;01;0" the first ';' is at 4 and the second at 7, so the key is "1234;01".
    size_t p = linha.find(';');
    if (p == std::string_view::npos) return p;
    return linha.find(';', p + 1);
}

// An empty column becomes a null pointer. The string in between supplies the ending NUL that a
// view lacks.
char* copiaOuNulo(std::string_view campo) {
    if (campo.empty()) return nullptr;
    std::string s(campo);
    return duplica(s.c_str());
}

// Cuts what does not fit: a 10-byte field keeps 9 characters. The capacity must be at least 1, or
// capacidade - 1 would wrap around.
void copiaLimitada(char* destino, size_t capacidade, std::string_view texto) {
    size_t n = texto.size() < capacidade - 1 ? texto.size() : capacidade - 1;
    memcpy(destino, texto.data(), n);
    destino[n] = '\0';
}

// A text of the download that goes into a row: a separator, a line end or a
// NUL would shift or add rows.
void confereTexto(const std::string& texto, const char* membro) {
    // The NUL needs a search of its own because the character list, a C string, ends at its first
    // NUL.
    if (texto.find_first_of(";\r\n") != std::string::npos || texto.find('\0') != std::string::npos)
        throw std::runtime_error(std::string("caractere invalido em ") + membro);
}

// A value that is not a number makes get throw, so both kinds of bad rate end in the caller's
// catch.
double confereAliquota(const json& valor, const char* membro) {
    double d = valor.get<double>();
    if (!std::isfinite(d) || d < 0 || d >= 1000)
        throw std::runtime_error(std::string("aliquota fora da faixa em ") + membro);
    return d;
}

// Local calendar day of an instant, as yyyymmdd.
long diaLocal(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    return (long)(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// Relies on mktime to normalize a day of zero or less into the month before: on the 31st the limit
// is the 1st of the same month, on the 10th it falls in the previous month.
long diaLimite() {
    time_t agora = agoraSegundos();
    struct tm tm;
    localtime_r(&agora, &tm);
    tm.tm_mday -= 30;
    tm.tm_hour = 12;   // away from the hour a DST change can skip
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return diaLocal(mktime(&tm));
}

}  // namespace

bool converteRespostaIBPT(const char* resposta, std::string* texto, size_t* linhasTabela, std::string* erro) {
    texto->clear();
    *linhasTabela = 0;
    // Missing members, wrong types and refused values all arrive as exceptions, so one handler
    // turns them into a false return with both outputs emptied.
    try {
        json valor;
        if (!leJSONExterno(resposta, valor)) throw std::runtime_error("resposta nao e json");
        // Throws when the reply is not an array or is an empty one, so "[]" counts as a failure.
        const json& primeiro = valor.at(0);
        (void)primeiro.at("Codigo").get<double>();
        (void)primeiro.at("Descricao").get<std::string>();
        // A first element without the list is a valid reply with no rows: the result is true, with
        // an empty text and a count of 0, which the refresh treats as too few to install.
        auto retorno = primeiro.find("RetornoIBPT");
        if (retorno == primeiro.end() || !retorno->is_array()) return true;
        std::string t = CABECALHO;
        // The 32 must match the default buffer size of ConverteDouble_tToStr, which is called
        // without one.
        char taxas[4][32];
        for (const json& r : *retorno) {
            std::string ncm = r.at("NCM").get<std::string>();
            std::string ex = r.at("EXTIPI").get<std::string>();
            std::string inicio = r.at("DataVigenciaInicial").get<std::string>();
            std::string fim = r.at("DataVigenciaFinal").get<std::string>();
            confereTexto(ncm, "NCM");
            confereTexto(ex, "EXTIPI");
            confereTexto(inicio, "DataVigenciaInicial");
            confereTexto(fim, "DataVigenciaFinal");
            ConverteDouble_tToStr(confereAliquota(r.at("AliquotaFederal"), "AliquotaFederal"), taxas[0]);
            ConverteDouble_tToStr(confereAliquota(r.at("AliquotaImportacao"), "AliquotaImportacao"), taxas[1]);
            ConverteDouble_tToStr(confereAliquota(r.at("AliquotaEstadual"), "AliquotaEstadual"), taxas[2]);
            ConverteDouble_tToStr(confereAliquota(r.at("AliquotaMunicipal"), "AliquotaMunicipal"), taxas[3]);
            // Twelve ';' make thirteen columns. The last three are empty, but the "\r" that stays
            // on a loaded line fills the thirteenth; without it campos would drop that part and
            // busca would refuse the row.
            t += ncm + ";" + ex + ";0;;" + taxas[0] + ";" + taxas[1] + ";" + taxas[2] + ";" + taxas[3] + ";" + inicio +
                 ";" + fim + ";;;\r\n";
        }
        *texto = std::move(t);
        *linhasTabela = retorno->size();
        return true;
    } catch (const std::exception& e) {
        if (erro) *erro = e.what();
    }
    texto->clear();
    *linhasTabela = 0;
    return false;
}

char* ConverteDouble_tToStr(double valor, char* buffer, size_t tamanho) {
    if (!buffer || tamanho == 0) return buffer;
    buffer[0] = '\0';
    // The limit bounds the text to a sign, 15 integer digits, the mark and 6 decimals, well within
    // the 64 bytes below.
    if (!std::isfinite(valor) || fabs(valor) >= 1e15) return buffer;
    char texto[64];
    // to_chars ignores the locale and writes no NUL, hence the byte held back for it. 13.4 becomes
    // "13.400000" here and "13.40" after bignum.
    auto r = std::to_chars(texto, texto + sizeof(texto) - 1, valor, std::chars_format::fixed, 6);
    if (r.ec != std::errc()) return buffer;
    *r.ptr = '\0';
    bignum n(texto);
    snprintf(buffer, tamanho, "%s", n.ToStr(1, 2, 0, '.'));
    return buffer;
}

char* valorArquivoTabelaIBPT(Configura* configuracao) {
    if (!configuracao) return nullptr;
    // Existence decides, not content: once this key exists the second one is not consulted, even
    // if the value is empty.
    if (configuracao->ParametroExiste("LEI_DO_IMPOSTO_ARQUIVO"))
        return configuracao->ParametroValorStr("LEI_DO_IMPOSTO_ARQUIVO");
    if (configuracao->ParametroExiste("CALCULAR_VALORES_LEI12741_ARQUIVO"))
        return configuracao->ParametroValorStr("CALCULAR_VALORES_LEI12741_ARQUIVO");
    return nullptr;
}

TabelaIBPT::TabelaIBPT(int tpAmb, const char* ufTabela, const char* arquivo, const char* authorizationHeader,
                       proxy_config* proxyConfig)
    : uf(nullptr), chave(nullptr), versao(nullptr), fonte(nullptr), carregada(false), proxy(nullptr) {
    char mascarado[16] = "";
    // Only a masked copy, cut to 10 characters, reaches the log; the header value itself is not
    // kept.
    if (authorizationHeader) {
        char* m = mascaraDados(const_cast<char*>(authorizationHeader), '*');
        if (m) {
            snprintf(mascarado, sizeof(mascarado), "%.10s", m);
            free(m);
        }
    }
    Logger.loga(Log::APP, Log::INFO, 2,
                "TabelaIBPT::TabelaIBPT - tipoAmbiente=%d uf=%s, arquivoTabela=%s authorizationHeader=%10.10s", tpAmb,
                ufTabela ? ufTabela : "(null)", arquivo ? arquivo : "(null)", mascarado);
    // Set before the early returns, since the other methods test the first character to learn
    // whether there is a file to load or to download.
    arquivoTabela[0] = arquivoTemporario[0] = '\0';
    // Borrowed, not owned: the destructor leaves it alone, so it must outlive this object.
    if (proxyConfig && proxyConfig->habilitado) proxy = proxyConfig;
    if (!ufTabela || !*ufTabela) return;
    uf = duplica(ufTabela);
    // With the host's own file arquivoTemporario stays empty, and that is what makes
    // ObtemAtualizaTabelaIBPT refuse to download over it. A path of 200 characters or more falls
    // through to the name built from the state code.
    if (arquivo && *arquivo && strlen(arquivo) < sizeof(arquivoTabela)) {
        snprintf(arquivoTabela, sizeof(arquivoTabela), "%s", arquivo);
    } else if (ufValida(ufTabela)) {
        snprintf(arquivoTabela, sizeof(arquivoTabela), "$BASEDIR/tabelaibptuf%s.cfg", ufTabela);
        snprintf(arquivoTemporario, sizeof(arquivoTemporario), "$BASEDIR/tabelaibptuf%s.cfg.tmp", ufTabela);
    } else {
        Logger.loga(Log::APP, Log::ERRO, 0, "TabelaIBPT::TabelaIBPT - uf invalida para nome de arquivo");
        return;
    }
    Logger.loga(Log::APP, Log::INFO, 2, "TabelaIBPT::TabelaIBPT - fileName=%s", arquivoTabela);
}

TabelaIBPT::~TabelaIBPT() {
    free(uf);
    free(chave);
    free(versao);
    free(fonte);
}

void TabelaIBPT::setUF(const char* novo) {
    // Copied before the old text is freed, so passing getUF() back in works. The file names keep
    // the state given at construction.
    char* copia = duplica(novo);
    free(uf);
    uf = copia;
}

std::string_view TabelaIBPT::linha(size_t i) const {
    return std::string_view(conteudo).substr(linhas[i].first, linhas[i].second);
}

bool TabelaIBPT::ReadFromFile() {
    if (!linhas.empty()) return true;
    if (!arquivoTabela[0]) return false;
    int tamanho = 0;
    char* texto = pega_dados_arquivo(arquivoTabela, &tamanho, true);
    if (!texto) return false;
    // A file without a single CR LF is refused and nothing is loaded.
    bool ok = strstr(texto, "\r\n") != nullptr;
    if (ok) {
        conteudo.assign(texto);
        // The index keys are views into conteudo, so that text must stay unchanged for as long as
        // the index is in use.
        indice.clear();
        size_t ini = 0;
        while (ini < conteudo.size()) {
            size_t p = conteudo.find('\n', ini);
            size_t fim = p == std::string::npos ? conteudo.size() : p;
            linhas.emplace_back(ini, fim - ini);
            if (p == std::string::npos) break;
            ini = p + 1;
        }
        // Lookups ask for the first line that begins with "ncm;ex;": that is
        // the first line whose text before its second ';' is "ncm;ex".
        indice.reserve(linhas.size());
        for (size_t i = 0; i < linhas.size(); i++) {
            std::string_view l = linha(i);
            size_t f = fimChave(l);
            // emplace ignores a key already present, which keeps the first of duplicate rows.
            if (f != std::string_view::npos) indice.emplace(l.substr(0, f), i);
        }
    }
    free(texto);
    return ok;
}

int TabelaIBPT::CarregaTabela() {
    if (linhas.empty()) ReadFromFile();
    // The return value does not tell success from failure; this flag does.
    carregada = !linhas.empty();
    return 1;
}

void TabelaIBPT::busca(const char* ncm, const char* ex) {
    if (linhas.empty()) return;
    std::string chaveBusca = std::string(ncm) + ";" + ex;
    size_t achada = (size_t)-1;
    // True when neither argument holds a ';': for "1234" and "01" the key is "1234;01" and its
    // first ';' sits at 4, the length of the NCM.
    if (chaveBusca.find(';') == strlen(ncm) && strchr(ex, ';') == nullptr) {
        auto it = indice.find(std::string_view(chaveBusca));
        if (it != indice.end()) achada = it->second;
    } else {
        // A ';' inside the code itself: the prefix test, line by line.
        chaveBusca += ";";
        for (size_t i = 0; i < linhas.size(); i++) {
            if (linha(i).substr(0, chaveBusca.size()) == chaveBusca) {
                achada = i;
                break;
            }
        }
    }
    if (achada == (size_t)-1) return;
    std::vector<std::string_view> c = campos(linha(achada));
    // A row of another width is treated as not found, and what earlier calls stored stays as it
    // was.
    if (c.size() != 13) return;
    copiaLimitada(resultado.codigo, sizeof(resultado.codigo), c[0]);
    copiaLimitada(resultado.ex, sizeof(resultado.ex), c[1]);
    std::string taxa;
    taxa.assign(c[4]);
    resultado.nacionalfederal = StrToMoeda(taxa.c_str());
    taxa.assign(c[5]);
    resultado.importadosfederal = StrToMoeda(taxa.c_str());
    taxa.assign(c[6]);
    resultado.estadual = StrToMoeda(taxa.c_str());
    taxa.assign(c[7]);
    resultado.municipal = StrToMoeda(taxa.c_str());
    // Each row found replaces these three texts, so pointers taken from getChave, getVersao or
    // getFonte end with the next hit.
    free(chave);
    chave = copiaOuNulo(c[10]);
    free(versao);
    versao = copiaOuNulo(c[11]);
    free(fonte);
    std::string_view f = c[12];
    size_t cr = f.find('\r');
    if (cr != std::string_view::npos) f = f.substr(0, cr);
    fonte = c[12].empty() ? nullptr : duplica(std::string(f).c_str());
}

RegistroAliqNCM_ TabelaIBPT::pesquisaTabelaIBPT(const char* ncm, const char* ex, const char* ufBusca) {
    Logger.loga(Log::APP, Log::INFO, 2, "TabelaIBPT::pesquisaTabelaIBPT - ncm=%s ex=%s uf=%s", ncm ? ncm : "",
                ex ? ex : "", ufBusca ? ufBusca : "");
    // Without this reset a miss would return the row of the previous search. The constructor sets
    // only the rates, so the texts are emptied separately.
    resultado = RegistroAliqNCM_();
    resultado.codigo[0] = resultado.ex[0] = '\0';
    if (!ex) ex = "";
    if (ncm && *ncm) {
        busca(ncm, ex);
        // A miss leaves codigo empty and the comparison fails, so "12345678" with EX "01" is tried
        // again as "12345678" with no EX.
        if (*ex && strncmp(resultado.codigo, ncm, strlen(ncm)) != 0) busca(ncm, "");
    }
    return resultado;
}

int TabelaIBPT::ObtemAtualizaTabelaIBPT(int tpAmb, const char* authorization) {
    if (!arquivoTemporario[0]) {
        Logger.loga(Log::APP, Log::ERRO, 0, "TabelaIBPT::ObtemAtualizaTabelaIBPT - tabela sem arquivo de download");
        return 0;
    }
    struct stat st;
    char* nome = caminho_traduzido(arquivoTabela);
    bool existe = nome && stat(nome, &st) == 0;
    free(nome);
    if (existe) {
        // Compares whole local days: a file last written exactly 30 days ago equals the limit and
        // is refreshed.
        if (diaLocal(st.st_mtime) > diaLimite()) {
            Logger.loga(Log::APP, Log::INFO, 2, "TabelaIBPT::ObtemAtualizaTabelaIBPT - desnecessário atualizar");
            return 1;
        }
        // The old table is loaded for its line count, against which the size of the download is
        // judged below.
        CarregaTabela();
    }
    Logger.loga(Log::APP, Log::INFO, 2, "TabelaIBPT::ObtemAtualizaTabelaIBPT - necessário atualizar a tabela");

    int tamanho = 0;
    char* resposta = baixaTabelaIBPT(tpAmb, authorization, proxy, &tamanho);
    if (!resposta) {
        Logger.loga(Log::APP, Log::ERRO, 0, "TabelaIBPT::ObtemAtualizaTabelaIBPT - ret=NULL");
        return 0;
    }
    Logger.loga(Log::APP, Log::INFO, 2, "TabelaIBPT::ObtemAtualizaTabelaIBPT - ret[%d]=%100.100s", tamanho, resposta);
    // Clears a leftover of an earlier refresh before a new one is written.
    remove_arquivo(arquivoTemporario);

    int resultadoRefresh = 1;
    std::string texto;
    size_t n = 0;
    std::string erro;
    if (!converteRespostaIBPT(resposta, &texto, &n, &erro)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "TabelaIBPT::ObtemAtualizaTabelaIBPT - exception");
        Logger.loga(Log::APP, Log::ERRO, 0, "TabelaIBPT::ObtemAtualizaTabelaIBPT - %s", erro.c_str());
        resultadoRefresh = 0;
    } else if (n >= (size_t)MINIMO_LINHAS_DOWNLOAD) {
        // Reached with at least 100 rows; fewer leave the file as it is and the result at 1. A
        // short write fails here, before the rename. The next test wants more than half the old
        // lines: with 10001 loaded, at least 5001 rows.
        if (grava_dados_arquivo(arquivoTemporario, texto.data(), (int)texto.size()) != (int)texto.size()) {
            Logger.loga(Log::APP, Log::ERRO, 0, "TabelaIBPT::ObtemAtualizaTabelaIBPT - falha ao gravar a tabela baixada");
            resultadoRefresh = 0;
        } else if (linhas.empty() || n > linhas.size() / 2) {
            // One rename over the old file: a reader finds the old table or
            // the new one, never none.
            if (move_arquivo(arquivoTemporario, arquivoTabela) != 0) {
                Logger.loga(Log::APP, Log::ERRO, 0, "TabelaIBPT::ObtemAtualizaTabelaIBPT - falha ao substituir a tabela");
                resultadoRefresh = 0;
            }
        }
    }
    free(resposta);
    return resultadoRefresh;
}
