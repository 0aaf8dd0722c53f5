/*
 * Describes the configuration keys in one static table and reads their values from a
 * FonteParametros under the rule of each row. buscaChaveConfiguracao finds the row, first by exact
 * name and then by pattern; valorChaveNum and valorChaveTexto read the key, turn to its
 * alternative name when it is absent, and then apply the default or the row's rule. Keys for
 * rejection codes exist just for the codes in REJEICOES_CONTINGENCIA. A name missing from the
 * table is logged as an error but still read from the source as it is.
 */
#include "config/chaves_configuracao.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config/parametro_configuracao_db.h"
#include "foundation/fonte_parametros.h"
#include "foundation/log.h"

namespace {

// Shorthands for the rows below.
#define NUM(nome, padrao, uso) {nome, CHAVE_NUMERO, false, false, false, padrao, nullptr, REGRA_NENHUMA, 0, 0, 0, nullptr, uso}
// Differs from NUM in the first of the three flags alone. The rows are filled by position, so a
// field added to the structure must be added to each of these macros and to the rows written out
// in full.
#define NUM_G(nome, padrao, uso) {nome, CHAVE_NUMERO, true, false, false, padrao, nullptr, REGRA_NENHUMA, 0, 0, 0, nullptr, uso}
// A value below minimo becomes subst, which need not equal minimo. WS_TIMEOUT_CONEXAO has default
// 4, minimum 5 and substitute 4: a stored 3 gives 4, a stored 4 gives 4, and 5 or more is kept.
#define NUM_MIN(nome, padrao, minimo, subst, uso) \
    {nome, CHAVE_NUMERO, false, false, false, padrao, nullptr, REGRA_MINIMO, minimo, 0, subst, nullptr, uso}
// No rule is attached, so a stored text is returned as it is, even when empty; padrao serves an
// absent key alone.
#define TXT(nome, padrao, uso) {nome, CHAVE_TEXTO, false, false, false, 0, padrao, REGRA_NENHUMA, 0, 0, 0, nullptr, uso}
// Takes no default, so an absent key gives a null text that the caller has to handle.
#define TXT_G(nome, uso) {nome, CHAVE_TEXTO, true, false, false, 0, nullptr, REGRA_NENHUMA, 0, 0, 0, nullptr, uso}
// The limit is exclusive: with minimo 4 a text needs at least 5 characters. A shorter one is
// treated as absent and, as these rows have no default, gives null.
#define TXT_MAIOR(nome, minimo, uso) \
    {nome, CHAVE_TEXTO, false, false, false, 0, nullptr, REGRA_TEXTO_MAIOR, minimo, 0, 0, nullptr, uso}
// Like TXT_G, with the second flag set as well; PROXY.SENHA sets that second flag without the
// first, so it is written out in full.
#define SEGREDO(nome, uso) {nome, CHAVE_TEXTO, true, true, false, 0, nullptr, REGRA_NENHUMA, 0, 0, 0, nullptr, uso}

// Names holding a '%' are patterns, the rest are literal. Literal rows are searched first wherever
// they stand; among patterns the first match in table order wins, so a broader one belongs after a
// narrower one. The fifth field decides whether an absent numeric key keeps the value in force
// instead of taking the default.
const ChaveConfiguracao TABELA[] = {
    // Log: a key that is absent leaves the setting in force.
    {"LOG_NIVEL", CHAVE_NUMERO, false, false, true, 2, nullptr, REGRA_FAIXA, 0, 10, 2, nullptr,
     "detail level of information lines"},
    {"LOG_REGISTRO", CHAVE_NUMERO, false, false, true, 1, nullptr, REGRA_LIGA_DESLIGA, 0, 0, 0, nullptr,
     "log writing on (above 0) or off (below 0, error lines too)"},
    {"LOG_DIRETORIO", CHAVE_TEXTO, false, false, true, 0, nullptr, REGRA_TEXTO_CORTADO, 0, 535, 0, nullptr,
     "sub-folder of the base directory for the log files"},
    {"LOG_DIAS", CHAVE_NUMERO, false, false, true, 30, nullptr, REGRA_FAIXA, 0, 365, 30, nullptr,
     "days of log files kept"},
    {"LOG_TAMANHO_MAXIMO_MB", CHAVE_NUMERO, false, false, true, 512, nullptr, REGRA_FAIXA, 1, 1048576, 512, nullptr,
     "MB the log files may hold together; the oldest go first"},
    {"LOG_ESPACO_LIVRE_MB", CHAVE_NUMERO, false, false, true, 100, nullptr, REGRA_FAIXA, 0, 1048576, 100, nullptr,
     "MB the base folder's disk keeps free before the log gives way; 0: no floor"},

    // Start-up, directories and the service core.
    NUM_G("ACESSO_DB", 0, "1 once a start found the database writable"),
    TXT_G("diretorio", "base directory (absent: the legacy value, else the application directory)"),
    NUM("PORTA_GERENTE", 0, "TCP port of the local command server; 0 or less: no server"),
    TXT("ENDERECO_GERENTE", "127.0.0.1", "IPv4 address the command server listens on (invalid: 127.0.0.1)"),
    TXT("DIRETORIO_REMOTO_CONTINGENCIA", nullptr, "folder of the pending documents (absent: the base directory)"),
    TXT("DIRETORIOS_EMISSAO", nullptr, "'|'-separated emission folders also resent"),
    {"TEMPO_VERIFICACAO", CHAVE_NUMERO, false, false, true, 300, nullptr, REGRA_INTERVALO, 60, 0, 0, nullptr,
     "resend interval in seconds"},
    NUM("MAX_DIAS_DOC_ERRO", 180, "days documents stay in the error folder"),
    {"MAX_DIAS_AUTORIZADOS", CHAVE_NUMERO, false, false, false, 7, nullptr, REGRA_FAIXA, 1, 36500, 7, nullptr,
     "days an outbox receipt waits for a resend reply to carry it"},
    NUM("RETORNO_FORMATO", 0, "shape of the Brazilian reply message"),
    {"URL_API_CALCULADORA", CHAVE_TEXTO, false, false, false, 0, nullptr, REGRA_TEXTO_MAIOR, 0, 0, 0, nullptr,
     "base address of the tax-calculator service; empty: none"},
    NUM_MIN("NUMERO_TENTATIVAS_ENVIO", 3, 3, 3, "attempts of the tax-calculator probe (decimal text)"),

    // Company, credentials and service login.
    {"AMBIENTE", CHAVE_NUMERO, true, false, false, 2, nullptr, REGRA_FAIXA, 1, 2, 2, nullptr,
     "environment: 1 production, anything else (and absent) homologation 2"},
    TXT_G("CNPJ", "Brazilian issuer's CNPJ"),
    TXT_G("RUC", "Paraguayan issuer's RUC"),
    {"CODIGOINTEGRACION", CHAVE_TEXTO, true, false, false, 0, nullptr, REGRA_TEXTO_CORTADO, 0, 10, 0, nullptr,
     "Paraguayan integration code"},
    SEGREDO("CRYPTO.ChaveAcesso", "service access key"),
    SEGREDO("CRYPTO.ChaveParceiro", "service partner key"),
    SEGREDO("CRYPTO.ClavePartner", "service partner key (Paraguayan name)"),
    TXT_G("UF_CADASTRO", "\"PY\" after a Paraguayan company-data answer"),
    NUM("NUMERO_CAIXA", 1, "cash register of SAT/MFE sales (decimal text)"),
    SEGREDO("KOVRENA_AUTH.AT%s%d", "service access token of a company (CNPJ or RUC, environment)"),
    SEGREDO("KOVRENA_AUTH.RT%s%d", "refresh token of the same login"),
    TXT_MAIOR("GET_TOKEN_KOVRENA", 4, "service login endpoint (absent: the built-in one)"),

    // Emission mode, contingency and fiscal devices.
    NUM_G("TIPO_CONTINGENCIA", 0, "0 none, 1 local offline NFC-e, 2 pseudo-offline with SAT"),
    NUM("EMITIR_EM_CONTINGENCIA", 0, "not 0: NFC-e converted to contingency before sending"),
    NUM_MIN("CONTINGENCIA_ATRASO", 30, 30, 30, "seconds from the service answering to the window's end"),
    TXT("CONTINGENCIA_XJUST", "Falha de comunicacao", "justification of a document converted to contingency"),
    {"REJEICAO_%d_INICIA_CONTINGENCIA", CHAVE_FLAG, false, false, false, 0, nullptr, REGRA_NENHUMA, 0, 0, 0,
     nullptr, "1: the rejection makes the batch offline"},
    {"REJEICAO_%d_EMITIR_CONTINGENCIA", CHAVE_FLAG, false, false, false, 0, nullptr, REGRA_NENHUMA, 0, 0, 0,
     nullptr, "1: the rejection makes the batch emit-offline"},
    NUM("EMITIR_SAT", 0, "above 0: NFC-e converted to SAT CF-e"),
    NUM("EMITIR_MFE", 0, "exactly 1: MFE in place of SAT"),
    {"EMITIR_MFE_UF", CHAVE_TEXTO, false, false, false, 0, nullptr, REGRA_TEXTO_EXATO, 2, 0, 0, nullptr,
     "state code written in homologation (absent: the document's own)"},
    NUM("CONVERTER_SAT_ENTRADA", 0, "1 or more: a SAT CF-e input is converted as an NFC-e"),
    TXT("DLLSAT", "libSAT.so", "SAT vendor library"),
    TXT("DLLMFE", "libMFE.so", "MFE vendor library"),
    NUM("TEMPO_LIMITE_DISPOSITIVO", 60, "seconds a SAT/MFE call may take; past it a sale is unknown until the device is asked"),
    {"VERSAO_LAYOUT_SAT", CHAVE_TEXTO, true, false, false, 0, "0.07", REGRA_NENHUMA, 0, 0, 0, nullptr,
     "CF-e layout version of the SAT device"},
    {"VERSAO_LAYOUT_MFE", CHAVE_TEXTO, true, false, false, 0, "0.10", REGRA_NENHUMA, 0, 0, 0, nullptr,
     "CF-e layout version of the MFE device"},
    TXT("CNPJ_CFE_SAT_HML", nullptr, "CNPJ of a SAT in homologation (absent: the issuer's)"),
    TXT("IE_CFE_SAT_HML", nullptr, "IE of a SAT in homologation"),
    TXT("IM_CFE_SAT_HML", nullptr, "IM of a SAT in homologation"),
    TXT("CNPJ_CFE_MFE_HML", nullptr, "CNPJ of an MFE in homologation"),
    TXT("IE_CFE_MFE_HML", nullptr, "IE of an MFE in homologation"),
    TXT("IM_CFE_MFE_HML", nullptr, "IM of an MFE in homologation"),
    NUM("EXPORTAR_XML_CFESAT_REJEITADO", 0, "not 0: a refused SAT sale gives batch status 6"),
    NUM("EXPORTAR_XML_CFEMFE_REJEITADO", 0, "not 0: a refused MFE sale gives batch status 6"),

    // Numbering and automatic filling.
    NUM("AUTO_PREENCHE", 1, "0: numbers, dates and identification left as given"),
    NUM("AUTO_INCREMENTA", 1, "1: an offline answer renumbers into contingency"),
    NUM("AUTO_RELLENAR", 1, "Paraguayan form of AUTO_PREENCHE"),
    NUM("AUTO_INCREMENTO", 1, "Paraguayan form of AUTO_INCREMENTA"),
    NUM_G("SERIE_INICIAL_NFCE", 0, "series of the next NFC-e number (deleted after use)"),
    NUM_G("SEQUENCIAL_INICIAL_NFCE", 0, "next NFC-e number (deleted after use)"),
    NUM_G("SERIE_INICIAL_NFE", 0, "series of the next NF-e number (deleted after use)"),
    NUM_G("SEQUENCIAL_INICIAL_NFE", 0, "next NF-e number (deleted after use)"),
    TXT_G("SERIE_INICIAL_DE", "series of the next DE number (deleted after use)"),
    NUM_G("SEQUENCIAL_INICIAL_DE", 0, "next DE number (deleted after use)"),
    TXT("URL_QRCODE_DE_TESTE", "https://ekuatia.set.gov.py/consultas-test/qr?", "DE QR address, test"),
    TXT("URL_QRCODE_DE_PRODUCAO", "https://ekuatia.set.gov.py/consultas/qr?", "DE QR address, production"),
    TXT("DIGEST_PADRAO_QRCODE_DE", "0000000000000000000000000000000000000000000000000000000000000000",
        "DE QR DigestValue when the XML gives none"),

    // Approximate and reform taxes.
    {"LEI_DO_IMPOSTO_CALCULAR_VALORES", CHAVE_NUMERO, false, false, false, 0, nullptr, REGRA_NENHUMA, 0, 0, 0,
     "CALCULAR_VALORES_LEI12741", "above 0: approximate taxes on"},
    NUM("CALCULAR_VALORES_LEI12741", 0, "older name of LEI_DO_IMPOSTO_CALCULAR_VALORES"),
    {"LEI_DO_IMPOSTO_ARQUIVO", CHAVE_TEXTO, false, false, false, 0, nullptr, REGRA_TEXTO_MAIOR, 5, 0, 0,
     "CALCULAR_VALORES_LEI12741_ARQUIVO", "the host's own IBPT table file (6 characters or more)"},
    TXT_MAIOR("CALCULAR_VALORES_LEI12741_ARQUIVO", 5, "older name of LEI_DO_IMPOSTO_ARQUIVO"),
    NUM("VALIDAR_REJEICAO_212", 1, "0: no pre-validation of rejection 212"),

    // Service endpoints, web services and proxy.
    TXT_MAIOR("URLEmision", 4, "Paraguayan endpoint override"),
    TXT_MAIOR("URLEmisionFW", 4, "Paraguayan endpoint override"),
    TXT_MAIOR("URLEvento", 4, "Paraguayan endpoint override"),
    TXT_MAIOR("URLConsulta", 4, "consultation endpoint override"),
    TXT_MAIOR("URLConsultarDatosEmisor", 4, "Paraguayan endpoint override"),
    TXT_MAIOR("URLConsultarDescripciones", 4, "Paraguayan endpoint override"),
    TXT_MAIOR("URLConsultaMonedas", 4, "Paraguayan endpoint override"),
    TXT_MAIOR("URLConsultaPaises", 4, "Paraguayan endpoint override"),
    TXT_MAIOR("URLConsultaDepartamentos", 4, "Paraguayan endpoint override"),
    TXT_MAIOR("URLConsultaDistritos", 4, "Paraguayan endpoint override"),
    TXT_MAIOR("URLConsultaCiudades", 4, "Paraguayan endpoint override"),
    TXT_MAIOR("URLIBPT", 4, "IBPT table download endpoint override"),
    TXT("WS_ARQUIVO_CA", nullptr, "CA file (path macros allowed) that HTTPS requests trust instead of the system's"),
    TXT("URLExecute", nullptr, "Brazilian emission endpoint override"),
    TXT("URLImport", nullptr, "Brazilian import endpoint override"),
    TXT("WS_SERVIDOR", nullptr, "tax authority web-service server"),
    TXT("WS_PORTA", nullptr, "tax authority web-service port"),
    NUM_MIN("WS_TIMEOUT_CONEXAO", 4, 5, 4, "connect time-out (s), Brazilian client"),
    NUM_MIN("WS_TIMEOUT_CONEXION", 4, 5, 4, "connect time-out (s), Paraguayan client"),
    NUM_MIN("WS_TIMEOUT_ENVIO", 3, 4, 3, "sending time-out (s)"),
    NUM_MIN("WS_TIMEOUT_RECEBIMENTO", 3, 4, 3, "receiving time-out (s), Brazilian client"),
    NUM_MIN("WS_TIMEOUT_RECEPCION", 3, 4, 3, "receiving time-out (s), Paraguayan client"),
    NUM_G("WS_TIMEOUT_ADICIONAL", 0, "additional seconds, written back by the Brazilian client"),
    TXT("PROXY.HOST", nullptr, "proxy host"),
    NUM("PROXY.PORTA", 0, "proxy port"),
    TXT("PROXY.USUARIO", nullptr, "proxy user"),
    {"PROXY.SENHA", CHAVE_TEXTO, false, true, false, 0, nullptr, REGRA_NENHUMA, 0, 0, 0, nullptr, "proxy password"},
    TXT("PROXY.DOMINIO", nullptr, "proxy domain"),

    // Printing.
    {"IMPRESSORA_CANAL", CHAVE_TEXTO, false, false, false, 0, nullptr, REGRA_NENHUMA, 0, 0, 0,
     "IMPRESORA_CONFIGURACION", "transport of the printer PADRAO"},
    TXT("IMPRESORA_CONFIGURACION", nullptr, "older name of IMPRESSORA_CANAL"),
    TXT("IMPRESSORA_PADRAO", "PADRAO", "name of the default printer"),
    TXT("LOGOTIPO", nullptr, "logo printed on receipts"),
    NUM("COLUNAS_IMPRESSAO_57", 0, "above 0: 57-column NFC-e layout"),
    NUM("COLUNAS_IMPRESSAO", 64, "columns of NFC-e and DE receipts: 32, 42, 48 or 64 (any other value: 64)"),
    NUM("CONTROLE_GAVETA", 1, "cash-drawer control of NFC-e receipts"),
    NUM_MIN("LIMITE_ESPACAMENTO_IMPRESSAO_DA", 12, 1, 12, "spacing limit of receipt layouts"),
    NUM_MIN("LIMITE_ESPACAMENTO_IMPRESSAO_TEXTO", 999, 1, 999, "spacing limit of free-text printing"),
    NUM("LAYOUT_IMPRESSAO_DANFENFCE", 0, "receipt option; used only when present"),
    NUM("IMPRIME_ACRESC_DESC_ITENS", 0, "receipt option; used only when present"),
    NUM("LAYOUT_IMPRESSAO_POS_QRCODE", 0, "receipt option; used only when present"),
    NUM("IMPRIME_CPF_DEST_MASCARADO", 0, "receipt option; used only when present"),
    NUM("NAO_IMPRIME_ENDERECO_DEST", 0, "receipt option; used only when present"),
};

#undef NUM
#undef NUM_G
#undef NUM_MIN
#undef TXT
#undef TXT_G
#undef TXT_MAIOR
#undef SEGREDO

// Counted by the compiler, so a new row needs no other change to be found by the searches.
const int QUANTIDADE = (int)(sizeof(TABELA) / sizeof(TABELA[0]));

// Searched from start to end, so the order carries no meaning. A code left out here makes its two
// REJEICAO_ keys read as 0 even when the source holds them.
const int REJEICOES_CONTINGENCIA[] = {
    204, 296, 374, 382, 383, 384, 386, 446, 471, 518, 519, 520, 521, 522, 523, 524,
    525, 526, 527, 529, 530, 611, 612, 656, 660, 722, 770, 778, 806, 880, 882, 883,
    884, 885, 886, 887, 888, 889, 890, 891, 892, 893, 894, 895, 896, 928, 930, 931,
};

// A '%' anywhere makes the name a pattern, so a literal key must not contain one.
bool ehPadrao(const char* nome) { return strchr(nome, '%') != nullptr; }

// Matches a name against a pattern where %s is any non-empty text and %d a
// run of up to 9 digits; codigo receives the value of the %d matched last.
bool casaPadrao(const char* padrao, const char* nome, long* codigo) {
    // Literal characters advance both texts in this loop; a marker hands the rest to a recursive
    // call for each length tried, and so backtracks.
    for (;;) {
        // Tries the shortest text first. For AT%s%d and a name ending in AT123451, %s takes "1"
        // and %d takes "23451": the match is right, but codigo is not the last digit alone.
        if (padrao[0] == '%' && padrao[1] == 's') {
            size_t n = strlen(nome);
            for (size_t k = 1; k <= n; ++k)
                if (casaPadrao(padrao + 2, nome + k, codigo)) return true;
            return false;
        }
        if (padrao[0] == '%' && padrao[1] == 'd') {
            size_t n = 0;
            while (nome[n] >= '0' && nome[n] <= '9') ++n;
            // Tries the longest run first. Nine digits at most keep the value within a 32-bit
            // long; in REJEICAO_%d_ a run of ten digits fails, since no shorter length leaves the
            // '_' next.
            for (size_t k = n < 9 ? n : 9; k >= 1; --k) {
                // codigo is written after the rest of the name has matched, so a failed match
                // leaves it untouched.
                if (!casaPadrao(padrao + 2, nome + k, codigo)) continue;
                long v = 0;
                // Leading zeros vanish here: "0204" gives 204, so both spellings lead to the same
                // code.
                for (size_t q = 0; q < k; ++q) v = v * 10 + (nome[q] - '0');
                if (codigo) *codigo = v;
                return true;
            }
            return false;
        }
        // Also ends the match when either text is shorter, since its terminator differs from the
        // other's character; neither is read past its end.
        if (*padrao != *nome) return false;
        if (!*padrao) return true;
        ++padrao;
        ++nome;
    }
}

// Compares the 12 characters of the row's pattern, with its literal %d, not the name that was
// asked for.
bool ehChaveRejeicao(const ChaveConfiguracao* c) { return strncmp(c->nome, "REJEICAO_%d_", 12) == 0; }

// Reads a key as text; false when absent (or unreadable).
bool leTexto(FonteParametros* fonte, const char* nome, char** valor) {
    *valor = fonte->ParametroValorStr(nome);
    // A text that is present but empty counts as found, so neither the alternative name nor the
    // default is used. The caller releases a non-null *valor with free.
    return *valor != nullptr;
}

// Writes the name of the key and not its value.
void chaveDesconhecida(const char* nome) {
    Logger.loga(Log::APP, Log::ERRO, Log::N0, "valorChave - chave de configuracao desconhecida: %s", nome);
}

// Defaults are static text; copying them lets the caller free every result in the same way as one
// read from the source. Null stays null.
char* copia(const char* texto) { return texto ? strdup(texto) : nullptr; }

}  // namespace

// The table is static and belongs to this code: the caller must not free it. quantidade may be
// null.
const ChaveConfiguracao* chavesConfiguracao(int* quantidade) {
    if (quantidade) *quantidade = QUANTIDADE;
    return TABELA;
}

bool rejeicaoListadaContingencia(int codigo) {
    for (int c : REJEICOES_CONTINGENCIA)
        if (c == codigo) return true;
    return false;
}

// Returns a pointer into the static table, or null for an unknown name. The text of a pattern is
// not a key itself: asking for "REJEICAO_%d_INICIA_CONTINGENCIA" finds nothing, because %d matches
// digits alone.
const ChaveConfiguracao* buscaChaveConfiguracao(const char* nome) {
    // The limit bounds the recursion and backtracking of casaPadrao, which grow with the length of
    // the name.
    if (!nome || strlen(nome) > 200) return nullptr;
    // Patterns are skipped in this pass so that a literal key wins over a pattern that would match
    // it too.
    for (int i = 0; i < QUANTIDADE; ++i)
        if (!ehPadrao(TABELA[i].nome) && strcmp(TABELA[i].nome, nome) == 0) return &TABELA[i];
    for (int i = 0; i < QUANTIDADE; ++i) {
        if (!ehPadrao(TABELA[i].nome)) continue;
        long codigo = -1;
        if (!casaPadrao(TABELA[i].nome, nome, &codigo)) continue;
        // REJEICAO_204_INICIA_CONTINGENCIA is found, while the same name with 205 matches the
        // pattern but is unknown, because 205 is not in the list.
        if (ehChaveRejeicao(&TABELA[i]) && !rejeicaoListadaContingencia((int)codigo)) return nullptr;
        return &TABELA[i];
    }
    return nullptr;
}

// emVigor is the value the caller uses now; it matters to the two rules where a stored number can
// mean "no change". A null row leaves the value as it is.
long aplicaRegraNumero(const ChaveConfiguracao* chave, long valor, long emVigor) {
    if (!chave) return valor;
    switch (chave->regra) {
    case REGRA_FAIXA:
        // Out of range means replaced, not clamped: LOG_NIVEL accepts 0 to 10 with substitute 2,
        // so 11 gives 2 and not 10.
        return valor < chave->minimo || valor > chave->maximo ? chave->substituto : valor;
    case REGRA_MINIMO:
        return valor < chave->minimo ? chave->substituto : valor;
    case REGRA_INTERVALO:
        // With minimum 60, a stored 0 keeps the value in force, 30 is raised to 60 and 90 stays
        // 90.
        if (valor <= 0) return emVigor;
        return valor < chave->minimo ? chave->minimo : valor;
    case REGRA_LIGA_DESLIGA:
        // Only the sign counts: 5 gives 1, -1 gives 0, and 0 itself changes nothing. A text
        // without a usable number may thus leave the setting alone if it reads as 0.
        if (valor > 0) return 1;
        if (valor < 0) return 0;
        return emVigor;
    default:
        return valor;
    }
}

// Order of preference: the key, its alternative name, then emVigor or the row's default. The rule
// is applied to a value that was read, not to the default.
long valorChaveNum(FonteParametros* fonte, const char* nome, long emVigor) {
    if (!fonte || !nome) return emVigor;
    long codigo = -1;
    // Must come before the table search, which returns null for unlisted codes: they would be
    // logged as unknown and read from the source instead of giving 0.
    if (casaPadrao("REJEICAO_%d_INICIA_CONTINGENCIA", nome, &codigo) ||
        casaPadrao("REJEICAO_%d_EMITIR_CONTINGENCIA", nome, &codigo)) {
        if (!rejeicaoListadaContingencia((int)codigo)) return 0;
    }
    const ChaveConfiguracao* chave = buscaChaveConfiguracao(nome);
    if (!chave) {
        chaveDesconhecida(nome);
        // The value comes back without any rule, and emVigor serves as the source's own default.
        return fonte->ParametroValorNum(nome, emVigor);
    }
    char* valor = nullptr;
    // The older name is read when the new one is absent, not when it is 0:
    // LEI_DO_IMPOSTO_CALCULAR_VALORES stored as 0 wins over CALCULAR_VALORES_LEI12741 stored as 1.
    // The value found is judged by the first key's rule.
    if (!leTexto(fonte, nome, &valor) && chave->alternativa) leTexto(fonte, chave->alternativa, &valor);
    // An absent LOG_DIAS keeps emVigor because its row asks for it; an absent MAX_DIAS_DOC_ERRO
    // gives 180 whatever emVigor is.
    if (!valor) return chave->ausenteMantem ? emVigor : chave->padrao;
    long numero = ParametroConfiguracaoDB::lerNumero(valor);
    free(valor);
    return aplicaRegraNumero(chave, numero, emVigor);
}

// For callers without a value in force: the row's default takes its place, so LOG_REGISTRO stored
// as 0 gives 1. Without a source the default is returned, and an unknown name falls back to 0.
long valorChaveNum(FonteParametros* fonte, const char* nome) {
    const ChaveConfiguracao* chave = buscaChaveConfiguracao(nome);
    return valorChaveNum(fonte, nome, chave ? chave->padrao : 0);
}

// The result is allocated and must be released with free; null means that there is neither a value
// nor a default. Unlike the numeric reading, it has no value in force, so an absent LOG_DIRETORIO
// gives null.
char* valorChaveTexto(FonteParametros* fonte, const char* nome) {
    if (!fonte || !nome) return nullptr;
    const ChaveConfiguracao* chave = buscaChaveConfiguracao(nome);
    if (!chave) {
        chaveDesconhecida(nome);
        return fonte->ParametroValorStr(nome);
    }
    char* valor = nullptr;
    if (!leTexto(fonte, nome, &valor) && chave->alternativa) leTexto(fonte, chave->alternativa, &valor);
    if (!valor) return copia(chave->padraoTexto);
    size_t n = strlen(valor);
    switch (chave->regra) {
    case REGRA_TEXTO_MAIOR:
        // URLEvento has limit 4: "http" has 4 characters and is dropped for the default, here
        // null, while a text of 5 is kept. Limit 0 drops just the empty text. The text read is
        // freed before its replacement is returned.
        if (n <= (size_t)chave->minimo) {
            free(valor);
            return copia(chave->padraoTexto);
        }
        break;
    case REGRA_TEXTO_EXATO:
        // EMITIR_MFE_UF needs exactly 2 characters: "SP" is kept, "S" or "SPO" gives the default,
        // which is null for that row.
        if (n != (size_t)chave->minimo) {
            free(valor);
            return copia(chave->padraoTexto);
        }
        break;
    case REGRA_TEXTO_CORTADO:
        // Shortens the text in its own buffer, counting bytes: CODIGOINTEGRACION with 12 keeps the
        // first 10. The buffer stays the one to free.
        if (n > (size_t)chave->maximo) valor[chave->maximo] = '\0';
        break;
    default:
        break;
    }
    return valor;
}

// Returns the number stored for the code, 0 when the key is absent, the code is unlisted or there
// is no source. Both key rows carry no rule, so a stored 5 comes back as 5 and not as 1.
long valorChaveRejeicao(FonteParametros* fonte, int codigo, bool iniciaContingencia) {
    if (!fonte || !rejeicaoListadaContingencia(codigo)) return 0;
    char nome[64];
    // Both formats must match the table's patterns letter for letter, or the name would be logged
    // as unknown. The listed codes have three digits, so a name takes 32 characters and fits the
    // buffer.
    snprintf(nome, sizeof(nome), iniciaContingencia ? "REJEICAO_%d_INICIA_CONTINGENCIA" : "REJEICAO_%d_EMITIR_CONTINGENCIA",
             codigo);
    return valorChaveNum(fonte, nome, 0);
}
