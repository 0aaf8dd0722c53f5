/*
 * Hands out sequential numbers for Brazilian NF-e and NFC-e series and for Paraguayan DE series,
 * with each series' last number held in a database row under a key built from document type,
 * issuer, environment and series. A lookup reads that number, a proposal turns it into the next
 * one (moving to the next series when one is full), and a reservation runs the proposal and writes
 * the counter and a ledger row in one transaction. Afterwards a number can be confirmed or given
 * back. A mutex in each controller orders its threads; the transaction orders processes. Records
 * returned as info_serie pointers belong to the caller.
 */
#include "ledger/controle_sequencial.h"

#include <ctype.h>
#include <errno.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "config/banco_sqlite.h"
#include "config/estado.h"
#include "config/parametro_configuracao_db.h"
#include "foundation/arquivos.h"
#include "foundation/falhas.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/threads.h"
#include "ledger/controle_sequencial_db.h"
#include "ledger/livro_numeros.h"
#include "ledger/processo.h"

namespace {

// These values lead the counter keys as two digits (TIPO_NFCE gives "01"), so changing one would
// leave the counters already stored under it out of reach.
const int TIPO_NFCE = 1;
const int TIPO_NFE = 11;
const int TIPO_DE = 26;

// Series the NF-e layout can carry at all; a series outside it never
// reaches a key.
const long SERIE_LIMITE = 999;

// A CNPJ goes into sequence keys and legacy file names: 14 digits only.
bool cnpjValido(const char* cnpj) {
    // The length test comes first so that the loop can read 14 positions without passing the
    // terminator.
    if (!cnpj || strlen(cnpj) != 14) return false;
    for (int i = 0; i < 14; i++) {
        // isdigit is undefined for negative values, which a plain char holding an accented byte
        // may have; hence the cast.
        if (!isdigit((unsigned char)cnpj[i])) return false;
    }
    return true;
}

// Decimal value of a text (blanks, sign, digits up to the first other
// character), in 64 bits; 0 without digits.
long long leInteiro64(const char* texto) {
    if (!texto) return 0;
    char* fim = nullptr;
    // strtoll leaves fim at the start when it finds no digits, which is how "abc" becomes 0, while
    // "0012-3" gives 12. A value too large for 64 bits comes back as the nearest limit.
    long long v = strtoll(texto, &fim, 10);
    return fim == texto ? 0 : v;
}

// True for a text that is neither null nor empty; the DE functions use it to refuse a missing key
// field.
bool textoDado(const char* texto) { return texto && *texto; }

// The number the host gives a series, whatever the series held (it may set a
// sequence back): one statement written over the number read in the same
// reservation, so two processes writing the same series never fail nor
// interleave a read and a write.
bool gravaNumeroDoHost(const char* nome, const char* chave, int numero) {
    const std::string operacao = std::string(nome) + "::GravaNumeroNF";
    ControleSequencialDB banco;
    // When a reservation is already open the write joins it, and ending it is left to whoever
    // opened it. Otherwise this function opens its own and must end it on both success and
    // failure.
    const bool abre = !banco.emReserva();
    if (abre && !banco.IniciaReserva(operacao.c_str(), false)) return false;
    int lido = 0;
    bool existe = false;
    bool ok = banco.LeNumero(chave, &lido, &existe);
    // No row for the key yet: the number goes in as a new row.
    if (ok && !existe) Logger.loga(Log::APP, Log::ERRO, 0, "%s - numero != info->numeroNF numero=%d", operacao.c_str(), lido);
    // The number just read goes along with the new one, so the write is tied to the value seen in
    // this reservation. A failed read skips the write, and ok carries the failure on to the end.
    ok = ok && banco.GravaSobre(operacao.c_str(), chave, numero, lido);
    return abre ? banco.FimReserva(operacao.c_str(), ok) : ok;
}

// A DE series: two capital letters, else "00". A shorter text stays as it is
// (the caller's buffer may not hold more); a longer one is cut to its first
// two letters.
void normalizaSerieDE(char* serie) {
    // With fewer than two characters there may be no room for index 2, so nothing is written. Past
    // this point serie[2] is either a third character or the terminator. Examples: "ABC" becomes
    // "AB", "a1" becomes "00", "7" stays "7".
    if (!serie || strlen(serie) < 2) return;
    // Compared by character range and not through the locale, so lower case and accented letters
    // do not count as letters.
    bool letras = serie[0] >= 'A' && serie[0] <= 'Z' && serie[1] >= 'A' && serie[1] <= 'Z';
    if (!letras) {
        serie[0] = '0';
        serie[1] = '0';
    }
    serie[2] = '\0';
}

// A borrowed pointer to the shared configuration: nothing here frees it, and the callers use it
// without a test, so it must be set before numbers are requested.
Configura* configuracao() { return geral.configuracao; }

}  // namespace

// The texts start null so that a record can be filled in part and still be destroyed: the
// Brazilian controllers never set the ruc, establishment, point or timbrado, and the DE controller
// never sets the cnpj.
info_serie::info_serie()
    : ambiente(0),
      serie(nullptr),
      cnpj(nullptr),
      ruc(nullptr),
      codEstablecimiento(nullptr),
      puntoExpedicion(nullptr),
      numTimbrado(nullptr),
      numeroNF(0) {}

// The texts are released with free(), so whoever fills a record must give it its own malloc-style
// copies, never a literal or a pointer into a caller's buffer.
info_serie::~info_serie() {
    free(serie);
    free(cnpj);
    free(ruc);
    free(codEstablecimiento);
    free(puntoExpedicion);
    free(numTimbrado);
}

// ---------------------------------------------------------------------------
// NF-e and NFC-e

ControleSequencialBR::ControleSequencialBR(int tipo, const char* nomeClasse, const char* serieInicial,
                                           const char* sequencialInicial, bool legado)
    : serieMinima(1),
      serieMaxima(900),
      tipoDocumento(tipo),
      nome(nomeClasse),
      chaveSerieInicial(serieInicial),
      chaveSequencialInicial(sequencialInicial),
      importaLegado(legado) {
    CriaMutex(&mutex);
}

ControleSequencialBR::~ControleSequencialBR() { FinalizarMutex(&mutex); }

// The last argument turns on the import of legacy counters in buscaRegistro: on for NFC-e, off for
// NF-e. The two configuration names are the pair that can set a starting number for this document
// type.
ControleSequencialNFCe::ControleSequencialNFCe()
    : ControleSequencialBR(TIPO_NFCE, "ControleSequencialNFCe", "SERIE_INICIAL_NFCE", "SEQUENCIAL_INICIAL_NFCE", true) {}

ControleSequencialNFe::ControleSequencialNFe()
    : ControleSequencialBR(TIPO_NFE, "ControleSequencialNFe", "SERIE_INICIAL_NFE", "SEQUENCIAL_INICIAL_NFE", false) {}

namespace {
// Type 1, environment 2 and series 7 give "01", the 14 digits, "2", "7". The series is not padded;
// it can be told apart because it comes last, after fields of fixed width, which holds while
// ambiente is a single digit.
bool montaChaveBR(char* destino, size_t tamanho, int tipoDocumento, const char* cnpj, int ambiente, long serie) {
    if (!cnpjValido(cnpj) || serie < 0 || serie > SERIE_LIMITE) return false;
    int n = snprintf(destino, tamanho, "%02d%s%d%ld", tipoDocumento, cnpj, ambiente, serie);
    // snprintf returns the length it needed, so a result at or above the buffer size means the key
    // was cut. A cut key could name another series' counter, so it is refused.
    return n > 0 && (size_t)n < tamanho;
}
}  // namespace

bool ControleSequencialBR::montaChave(char* destino, size_t tamanho, const char* cnpj, int ambiente, long serie) const {
    return montaChaveBR(destino, tamanho, tipoDocumento, cnpj, ambiente, serie);
}

// Gives code outside the controllers the same key they use. Model 55 selects the NF-e type and any
// other value the NFC-e type; an empty string means the cnpj or series was refused.
std::string chaveSerieBR(int modelo, const char* cnpj, int ambiente, int serie) {
    char chave[64];
    if (!montaChaveBR(chave, sizeof(chave), modelo == 55 ? TIPO_NFE : TIPO_NFCE, cnpj, ambiente, serie)) return "";
    return chave;
}

// Has three outcomes that callers must keep apart: false when the counter could not be read, true
// with a null record when the series has no number yet, true with a record holding the last
// number. Taking a failed read for an empty series would start the numbering over.
bool ControleSequencialBR::buscaRegistro(int ambiente, long serie, const char* cnpj, int codigoUF,
                                         info_serie** registro) {
    *registro = nullptr;
    char serieTexto[24];
    snprintf(serieTexto, sizeof(serieTexto), "%ld", serie);
    Logger.loga(Log::APP, Log::INFO, 2, "%s::BuscaRegistroSerie - ini serie=%s ambiente=%d cnpj=%s", nome, serieTexto,
                ambiente, cnpj ? cnpj : "(null)");
    char chave[64];
    if (!montaChave(chave, sizeof(chave), cnpj, ambiente, serie)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "%s::BuscaRegistroSerie - cnpj ou serie invalidos", nome);
        return false;
    }
    ControleSequencialDB banco;
    int numero = 0;
    bool existe = false;
    if (!banco.LeNumero(chave, &numero, &existe)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "%s::BuscaRegistroSerie - falha ao ler o sequencial serie=%s", nome,
                    serieTexto);
        return false;
    }
    Logger.loga(Log::APP, Log::INFO, 2, "%s::BuscaRegistroSerie - numero=%d", nome, numero);

    // A counter of zero may mean that the series was last numbered under the legacy scheme, so the
    // old entry is looked up before the series is treated as new. This makes a lookup able to
    // write.
    if (numero == 0 && importaLegado) {
        char legado[96];
        // For state 35, series 1 and environment 2 the name is "RegNFCe", the cnpj, then "3512".
        // The state code is part of the name, so a caller that passes 0 looks under "00".
        snprintf(legado, sizeof(legado), "RegNFCe%s%02d%s%d", cnpj, codigoUF, serieTexto, ambiente);
        char* valor = leParamRegistro(legado);
        // A missing entry counts as 0 and imports nothing. The text read belongs to this function
        // and is freed as soon as it has been converted.
        int importado = valor ? ParametroConfiguracaoDB::lerNumero(valor) : 0;
        free(valor);
        if (importado > 0) {
            numero = importado;
            banco.InsereSequencial(chave, numero);
            // The imported value is copied to a BKP_ name before the original entry is removed, so
            // the old number can still be looked up by hand.
            char bkp[128];
            snprintf(bkp, sizeof(bkp), "BKP_%s", legado);
            char numeroTexto[24];
            snprintf(numeroTexto, sizeof(numeroTexto), "%d", numero);
            EscreveRegistro("SOFTWARE\\Dalmure\\Registros\\", bkp, numeroTexto);
            ApagaRegistro("SOFTWARE\\Dalmure\\Registros\\", legado);
        }
    }
    // Zero or less means that no number was used yet. That is a success with a null record, not an
    // error.
    if (numero <= 0) return true;

    // The record gets its own copies of the texts, so it outlives the caller's buffers and the
    // local serieTexto. Whoever receives it deletes it.
    info_serie* r = new info_serie();
    r->cnpj = duplica(cnpj);
    r->serie = duplica(serieTexto);
    r->numeroNF = (unsigned long)numero;
    r->ambiente = ambiente;
    Logger.loga(Log::APP, Log::INFO, 2, "%s::BuscaRegistroSerie - listaSerie.put serie=%s sequencial=%lu ambiente=%d cnpj=%s",
                nome, r->serie, r->numeroNF, ambiente, cnpj);
    *registro = r;
    return true;
}

// Null covers a null series, a failed read and a series without numbers alike. LeUltimoNumeroNF is
// the call that tells a failure from an empty series.
info_serie* ControleSequencialBR::BuscaRegistroSerie(int ambiente, char* serie, char* cnpj, int codigoUF) {
    info_serie* registro = nullptr;
    if (!serie) return nullptr;
    buscaRegistro(ambiente, ParametroConfiguracaoDB::lerNumero(serie), cnpj, codigoUF, &registro);
    return registro;
}

// This six-argument form carries the fields of a DE key, which have no counterpart here, so it
// answers null whatever it is given.
info_serie* ControleSequencialBR::BuscaRegistroSerie(int, char*, char*, char*, char*, char*) { return nullptr; }

// Returns 0 both for a series without numbers and for a failed read, so 0 alone is no proof that
// the series is new. The record from the lookup is used for its number and deleted here.
unsigned long ControleSequencialBR::BuscaUltimoNumeroNF(int ambiente, char* cnpj, char* serie) {
    if (!serie) return 0;
    long valorSerie = ParametroConfiguracaoDB::lerNumero(serie);
    info_serie* registro = nullptr;
    buscaRegistro(ambiente, valorSerie, cnpj, 0, &registro);
    if (!registro) {
        Logger.loga(Log::APP, Log::INFO, 2, "%s::BuscaUltimoNumeroNF - último número para série=%s -> não encontrou",
                    nome, serie);
        return 0;
    }
    unsigned long numero = registro->numeroNF;
    Logger.loga(Log::APP, Log::INFO, 2, "%s::BuscaUltimoNumeroNF - último número para série=%s -> numero=%lu", nome,
                serie, numero);
    delete registro;
    return numero;
}

// The result tells whether the read worked, and *numero is written only when it did: true with 0
// means the series has no number yet. The delete below is harmless when there is no record.
bool ControleSequencialBR::LeUltimoNumeroNF(int ambiente, char* cnpj, char* serie, unsigned long* numero) {
    if (!serie || !numero) return false;
    info_serie* registro = nullptr;
    if (!buscaRegistro(ambiente, ParametroConfiguracaoDB::lerNumero(serie), cnpj, 0, &registro)) return false;
    *numero = registro ? registro->numeroNF : 0;
    delete registro;
    return true;
}

info_serie* ControleSequencialBR::BuscaNumeroNF(int ambiente, char* cnpj, char* serie, unsigned long numero,
                                                int codigoUF) {
    // This path only proposes: the number is not reserved, and a second call gets the same answer
    // until the counter is written. Use ReservaNumeroNF when two callers must not share a number.
    if (!cnpjValido(cnpj) || !serie) return nullptr;
    TravaMutex trava(&mutex);
    return propoeNumero(ambiente, cnpj, serie, numero, codigoUF);
}

// Callers must hold the mutex. The serie buffer is both input and output: on success it receives
// the series used, on failure it is left as it was. usouIniciais reports whether the configured
// starting number was used, and comIniciais set to false ignores that configuration.
info_serie* ControleSequencialBR::propoeNumero(int ambiente, char* cnpj, char* serie, unsigned long numero,
                                               int codigoUF, bool* usouIniciais, bool comIniciais) {
    if (usouIniciais) *usouIniciais = false;

    // The limits are brought into 1 to 900 on each call, and the highest is raised to the lowest
    // when they cross: a minimum of 500 with a maximum of 100 leaves the single series 500.
    if (serieMinima < 1 || serieMinima > 900) serieMinima = 1;
    if (serieMaxima < 1 || serieMaxima > 900) serieMaxima = 900;
    if (serieMaxima < serieMinima) serieMaxima = serieMinima;

    // Zero stands for "no preference", and no series starts below 1.
    if (numero == 0) numero = 1;
    if (numero > NUMERO_MAXIMO) {
        Logger.loga(Log::APP, Log::ERRO, 0, "%s::BuscaNumeroNF - numero solicitado %lu acima do limite %lu", nome, numero,
                    NUMERO_MAXIMO);
        return nullptr;
    }
    long valorSerie = ParametroConfiguracaoDB::lerNumero(serie);
    // The requested number was meant for the requested series, so it is dropped along with it.
    // With limits 1 to 900, series 950 and number 40 become series 1 and number 1, and the stored
    // counter then decides the real number.
    if (valorSerie < serieMinima || valorSerie > serieMaxima) {
        valorSerie = serieMinima;
        numero = 1;
    }
    char serieTexto[24];
    snprintf(serieTexto, sizeof(serieTexto), "%ld", valorSerie);
    Logger.loga(Log::APP, Log::INFO, 2, "%s::BuscaNumeroNF : buscando próximo número para série=%s numero=%lu", nome,
                serieTexto, numero);

    info_serie* resultado = nullptr;
    // One pass per series at most: a full series moves on to the next, and
    // past the highest one the numbering space is exhausted.
    while (!resultado) {
        info_serie* registro = nullptr;
        // A failed read ends the search instead of counting as an empty series, since starting
        // again at 1 could repeat numbers already used.
        if (!buscaRegistro(ambiente, valorSerie, cnpj, codigoUF, &registro)) {
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "%s::BuscaNumeroNF - sequencial da serie=%s nao pode ser lido: nenhum numero definido", nome,
                        serieTexto);
            return nullptr;
        }
        // Nothing stored: the requested number opens the series as it stands, with no need to be
        // 1.
        if (!registro) {
            resultado = new info_serie();
            resultado->serie = duplica(serieTexto);
            resultado->cnpj = duplica(cnpj);
            resultado->numeroNF = numero;
            resultado->ambiente = ambiente;
            Logger.loga(Log::APP, Log::INFO, 2, "%s::BuscaNumeroNF - inicializou serie=%s sequencial=%lu ambiente=%d cnpj=%s",
                        nome, serieTexto, numero, ambiente, cnpj);
            break;
        }
        unsigned long armazenado = registro->numeroNF;
        delete registro;
        // A full series cannot give another number. If series 5 is at NUMERO_MAXIMO, the next pass
        // looks at series 6, unless 5 is the highest allowed.
        if (armazenado >= NUMERO_MAXIMO) {
            if (valorSerie >= serieMaxima) {
                Logger.loga(Log::APP, Log::ERRO, 0, "%s::BuscaNumeroNF - numeracao esgotada ate a serie=%ld", nome,
                            valorSerie);
                return nullptr;
            }
            valorSerie++;
            snprintf(serieTexto, sizeof(serieTexto), "%ld", valorSerie);
            // The requested number applied to the series just left, so the next one is entered
            // from 1.
            numero = 1;
            continue;
        }
        resultado = new info_serie();
        resultado->serie = duplica(serieTexto);
        resultado->cnpj = duplica(cnpj);
        // A request may jump ahead but not go back. With 120 stored, a request for 1 or for 120
        // gives 121, and a request for 500 gives 500 and leaves the gap.
        resultado->numeroNF = numero > armazenado ? numero : armazenado + 1;
        resultado->ambiente = ambiente;
        Logger.loga(Log::APP, Log::INFO, 2, "%s::BuscaNumeroNF : definiu número %lu para série %s", nome,
                    resultado->numeroNF, serieTexto);
    }

    Configura* cfg = configuracao();
    // The configured start needs both keys; one without the other is ignored.
    if (comIniciais && cfg->ParametroExiste(chaveSerieInicial) && cfg->ParametroExiste(chaveSequencialInicial)) {
        int cfgSerie = cfg->ParametroValorNum(chaveSerieInicial);
        int cfgSequencial = cfg->ParametroValorNum(chaveSequencialInicial);
        Logger.loga(Log::APP, Log::INFO, 2, "%s::BuscaNumeroNF - verificaAplicaSerieSequencialInicial cfgSerie=%d cfgSequencial=%lu",
                    nome, cfgSerie, (unsigned long)(cfgSequencial > 0 ? cfgSequencial : 0));
        // Compared with the series finally chosen, which may not be the one requested. On a match
        // the configured number replaces the computed one even when it is lower: with 120 stored
        // and 50 configured the result is 50. That is why a reservation checks whether the value
        // was already taken.
        if (cfgSerie > 0 && cfgSequencial > 0 && cfgSerie == valorSerie) {
            if ((unsigned long)cfgSequencial > NUMERO_MAXIMO) {
                Logger.loga(Log::APP, Log::ERRO, 0, "%s::BuscaNumeroNF - %s=%d acima do limite: ignorado", nome,
                            chaveSequencialInicial, cfgSequencial);
            } else {
                resultado->numeroNF = (unsigned long)cfgSequencial;
                if (usouIniciais) *usouIniciais = true;
            }
        }
    }

    // At most three digits and the terminator: the documented minimum of the
    // caller's buffer.
    size_t n = strnlen(serieTexto, 3);
    // The series used goes back to the caller, because an out-of-range or full series may have
    // been replaced by another.
    memcpy(serie, serieTexto, n);
    serie[n] = '\0';
    return resultado;
}

info_serie* ControleSequencialBR::BuscaNumeroNF(int, char*, char*, char*, char*, char*, unsigned long) { return nullptr; }

// Stores the number exactly as the host states it, so the counter can also go down. Returns 0 on
// success and 1 on failure, and leaves the record to the caller.
int ControleSequencialBR::GravaNumeroNF(info_serie* info) {
    if (!info) return 1;
    Logger.loga(Log::APP, Log::INFO, 2, "%s::GravaNumeroNF - salvando serie=%s sequencial=%lu ambiente=%d cnpj=%s", nome,
                info->serie ? info->serie : "(null)", info->numeroNF, info->ambiente, info->cnpj ? info->cnpj : "(null)");
    // Tested before the number is cast to int for the write below.
    if (info->numeroNF > NUMERO_MAXIMO) {
        Logger.loga(Log::APP, Log::ERRO, 0, "%s::GravaNumeroNF - numero %lu acima do limite %lu", nome, info->numeroNF,
                    NUMERO_MAXIMO);
        return 1;
    }
    char chave[64];
    if (!info->serie ||
        !montaChave(chave, sizeof(chave), info->cnpj, info->ambiente, ParametroConfiguracaoDB::lerNumero(info->serie))) {
        Logger.loga(Log::APP, Log::ERRO, 0, "%s::GravaNumeroNF - cnpj ou serie invalidos", nome);
        return 1;
    }
    TravaMutex trava(&mutex);
    return gravaNumeroDoHost(nome, chave, (int)info->numeroNF) ? 0 : 1;
}

namespace {

// The configured starting number serves one reservation. The value a
// reservation took is committed with it, durably (while the keys exist the
// reservation's commit waits for the disk), and the keys are deleted only
// after that commit: a power cut in between finds the value taken, and a
// reservation that reads the keys meanwhile finds it taken too and carries
// on from the stored number.
class IniciaisDaReserva {
public:
    // Holds a reference and plain pointers, so the controller and the key texts must outlive it.
    // Each reservation builds one as a local object.
    IniciaisDaReserva(ControleSequencial& controle, const char* chaveSerie, const char* chaveSequencial)
        : controle(controle), chaveSerie(chaveSerie), chaveSequencial(chaveSequencial) {}
    // Asked before the reservation opens, because the answer is passed to IniciaReserva and
    // decides whether the commit waits for the disk. It requires both keys, the same condition the
    // proposal uses.
    bool configuradas() const {
        Configura* cfg = configuracao();
        return cfg->ParametroExiste(chaveSerie) && cfg->ParametroExiste(chaveSequencial);
    }
    // In the reservation: false when the value proposed was taken before
    // (or could not be read: then nothing is reserved).
    bool livre(ControleSequencialDB& banco, const char* operacao, const std::string& chave, unsigned long numero,
               bool* lido) {
        bool tomado = false;
        *lido = banco.InicialConsumido(operacao, chave.c_str(), (long long)numero, &tomado);
        // A value found already taken means that the keys outlived an earlier reservation, so they
        // are marked for deletion here as well.
        if (tomado) consumidas = true;
        // False has two meanings: with *lido true the value was used before and a new proposal is
        // needed; with *lido false the check itself failed and the reservation must be given up.
        return *lido && !tomado;
    }
    bool consome(ControleSequencialDB& banco, const char* operacao, const std::string& chave, unsigned long numero) {
        // The flag follows the result of the write, so keys whose use could not be recorded are
        // kept.
        consumidas = banco.ConsomeInicial(operacao, chave.c_str(), (long long)numero);
        return consumidas;
    }
    // After the commit.
    void apaga() {
        // Deletes the keys when this reservation took the value or found it taken, and does
        // nothing otherwise. Calling it before a successful commit could lose the starting number
        // altogether.
        if (consumidas) controle.ExcluiSerieSequencialIniciais();
    }

private:
    ControleSequencial& controle;
    const char* chaveSerie;
    const char* chaveSequencial;
    bool consumidas = false;
};

}  // namespace

// The number is chosen and written under one BEGIN IMMEDIATE: another
// process waits at its own BEGIN (busy time-out) until this one committed,
// and so reads the number already taken. The reads of the proposal run on
// this thread's connection, inside the same transaction.
info_serie* ControleSequencialBR::ReservaNumeroNF(int ambiente, char* cnpj, char* serie, unsigned long numero,
                                                  int codigoUF) {
    if (!cnpjValido(cnpj) || !serie) return nullptr;
    const char* operacao = "ControleSequencialBR::ReservaNumeroNF";
    // The mutex is taken before the transaction and held until the return, so threads sharing this
    // controller queue here and not at the database.
    TravaMutex trava(&mutex);
    ControleSequencialDB banco;
    IniciaisDaReserva iniciais(*this, chaveSerieInicial, chaveSequencialInicial);
    // Not waited for: the commit that records the built document is, and a
    // power cut before it only loses a number no document carries. One that
    // may take the configured starting number is.
    if (!banco.IniciaReserva(operacao, iniciais.configuradas())) return nullptr;
    bool usouIniciais = false;
    info_serie* resultado = propoeNumero(ambiente, cnpj, serie, numero, codigoUF, &usouIniciais);
    char chave[64];
    // Fills chave as a side effect of the test. It has to run again after a second proposal,
    // because the record is then another one and the key must match its series.
    auto temChave = [&] {
        return resultado && resultado->numeroNF <= NUMERO_MAXIMO &&
               montaChave(chave, sizeof(chave), cnpj, ambiente, ParametroConfiguracaoDB::lerNumero(resultado->serie));
    };
    bool gravado = false, lido = true;
    // Runs the check just when the configured start was used. If that start, say 500, was taken
    // earlier and the counter now stands at 507, the second proposal ignores the configuration and
    // gives 508. If the check failed, lido is false and the write below is skipped.
    if (usouIniciais && temChave() && !iniciais.livre(banco, operacao, chave, resultado->numeroNF, &lido) && lido) {
        delete resultado;
        usouIniciais = false;
        resultado = propoeNumero(ambiente, cnpj, serie, numero, codigoUF, nullptr, false);
    }
    if (lido && temChave()) {
        // The steps are chained through gravado: counter, use of the starting number, ledger row.
        // One failure makes it false, and the whole reservation is then ended as failed.
        gravado = banco.GravaReserva(operacao, chave, (long long)resultado->numeroNF);
        if (usouIniciais) gravado = gravado && iniciais.consome(banco, operacao, chave, resultado->numeroNF);
        // The number's ledger row, written by the same commit: until the
        // built document is recorded in it, it stands for the number.
        LinhaLivro l;
        l.chaveSerie = chave;
        l.numero = (long long)resultado->numeroNF;
        // The ledger stores the document model (55 or 65), not the type code that leads the key.
        l.tipo = modeloReserva();
        l.emissor = cnpj;
        l.ambiente = ambiente;
        l.serie = resultado->serie;
        // Records which process holds the number; DevolveNumeroNF passes the same identity when it
        // settles the row.
        l.dono = identidadeProcesso();
        gravado = gravado && livroReserva(banco, operacao, l, nullptr);
    }
    // Reached on every path once the reservation is open, also when no number was proposed:
    // resultado may then be null and gravado is false. The log line below relies on a false
    // gravado making this call fail.
    if (!banco.FimReserva(operacao, gravado)) {
        delete resultado;
        return nullptr;
    }
    // Must stay after the commit succeeded, for the reason given at IniciaisDaReserva.
    iniciais.apaga();
    Logger.loga(Log::APP, Log::INFO, 2, "%s::ReservaNumeroNF - reservou serie=%s sequencial=%lu", nome, resultado->serie,
                resultado->numeroNF);
    return resultado;
}

// Records a number as used through GravaSeMaior instead of the plain overwrite in GravaNumeroNF,
// so confirming out of order is not meant to pull the counter back. Zero is refused because it
// stands for "no number". Returns 0 on success and 1 on failure.
int ControleSequencialBR::ConfirmaNumeroNF(info_serie* info) {
    char chave[64];
    if (!info || !info->serie || info->numeroNF == 0 || info->numeroNF > NUMERO_MAXIMO ||
        !montaChave(chave, sizeof(chave), info->cnpj, info->ambiente, ParametroConfiguracaoDB::lerNumero(info->serie))) {
        Logger.loga(Log::APP, Log::ERRO, 0, "%s::ConfirmaNumeroNF - registro invalido", nome);
        return 1;
    }
    TravaMutex trava(&mutex);
    ControleSequencialDB banco;
    if (!banco.GravaSeMaior(chave, (int)info->numeroNF)) return 1;
    Logger.loga(Log::APP, Log::INFO, 2, "%s::ConfirmaNumeroNF - serie=%s sequencial=%lu", nome, info->serie,
                info->numeroNF);
    return 0;
}

int ControleSequencialBR::DevolveNumeroNF(info_serie* info) {
    char chave[64];
    // A record that names no valid number has nothing to give back, and the answer is 0, as for a
    // completed return. An answer of 1 means the database work failed.
    if (!info || !info->serie || info->numeroNF == 0 || info->numeroNF > NUMERO_MAXIMO ||
        !montaChave(chave, sizeof(chave), info->cnpj, info->ambiente, ParametroConfiguracaoDB::lerNumero(info->serie)))
        return 0;
    const char* operacao = "ControleSequencialBR::DevolveNumeroNF";
    TravaMutex trava(&mutex);
    ControleSequencialDB banco;
    if (!banco.IniciaReserva(operacao, false)) return 1;
    bool feito = banco.DevolveSeUltimo(chave, (int)info->numeroNF);
    // Success of the call above says that the statement ran; the changed rows say whether the
    // counter really went back. With the counter at 120, returning 120 changes a row and returning
    // 118 does not. The count is read here, before the ledger calls run statements of their own.
    bool devolvido = feito && banco.linhasAlteradas() > 0;
    // In the same commit: a number given back leaves no trace; one another
    // reservation went past is lost, and its row stays for the voiding report.
    if (feito && devolvido) feito = livroLibera(chave, (long long)info->numeroNF, identidadeProcesso());
    else if (feito) feito = livroPerde(chave, (long long)info->numeroNF, identidadeProcesso());
    if (!banco.FimReserva(operacao, feito)) return 1;
    Logger.loga(Log::APP, Log::INFO, 2, "%s::DevolveNumeroNF - serie=%s sequencial=%lu devolvido=%d", nome, info->serie,
                info->numeroNF, devolvido ? 1 : 0);
    return 0;
}

// The reverse of the mapping in chaveSerieBR: NFC-e is model 65 and NF-e is model 55.
int ControleSequencialBR::modeloReserva() const { return tipoDocumento == TIPO_NFCE ? 65 : 55; }

int ControleSequencialBR::ExcluiSerieSequencialIniciais() {
    Configura* cfg = configuracao();
    if (cfg->ParametroExiste(chaveSerieInicial) && cfg->ParametroExiste(chaveSequencialInicial)) {
        int cfgSerie = cfg->ParametroValorNum(chaveSerieInicial);
        int cfgSequencial = cfg->ParametroValorNum(chaveSequencialInicial);
        Logger.loga(Log::APP, Log::INFO, 2,
                    "%s::ExcluiSerieSequencialIniciais - excluindo serie/sequencial iniciais serie=%d sequencial=%lu", nome,
                    cfgSerie, (unsigned long)(long)cfgSequencial);
        // Both keys are cleared together, by writing the text "NULL", since the proposal uses them
        // only as a pair.
        cfg->GravaParametro(chaveSerieInicial, "NULL");
        cfg->GravaParametro(chaveSequencialInicial, "NULL");
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Paraguayan DE

namespace {

// The key as spelt, serie unchanged (an older release's counter of the
// empty spelling is read under it).
bool chaveDEGrafada(std::string& chave, const char* ruc, const char* codEstablecimiento, const char* puntoExpedicion,
                    const char* numTimbrado, int ambiente, const char* serie) {
    // A null field is refused here, and the callers depend on it: the series is passed on
    // unchecked by serieVaziaDE and montaChaveDE.
    if (!ruc || !codEstablecimiento || !puntoExpedicion || !numTimbrado || !serie) return false;
    char* texto = nullptr;
    // RUC 80012345, establishment "1", point "001", timbrado "12345678", environment 1 and series
    // "00" give 26, 80012345, 0000000001, 001, 12345678, 1, 00 joined together. RUC and
    // establishment go in as padded numbers, so "1" and "001" match; point and timbrado go in as
    // spelt, so there "1" and "001" are different counters.
    stringcatFormato(&texto, "%02d%08lld%010lld%s%s%d%s", TIPO_DE, leInteiro64(ruc), leInteiro64(codEstablecimiento),
                     puntoExpedicion, numTimbrado, ambiente, serie);
    if (!texto) return false;
    chave = texto;
    free(texto);
    return true;
}

// One series, one counter: a request without a series and one with an
// empty series are both series "00".
bool serieVaziaDE(const char* serie) { return serie && (!serie[0] || strcmp(serie, "00") == 0); }

// The key that new writes use. The empty spelling is turned into "00" here, so one series cannot
// grow two counters.
bool montaChaveDE(std::string& chave, const char* ruc, const char* codEstablecimiento, const char* puntoExpedicion,
                  const char* numTimbrado, int ambiente, const char* serie) {
    return chaveDEGrafada(chave, ruc, codEstablecimiento, puntoExpedicion, numTimbrado, ambiente,
                          serieVaziaDE(serie) ? "00" : serie);
}

}  // namespace

std::string chaveSerieDE(const char* ruc, const char* codEstablecimiento, const char* puntoExpedicion,
                         const char* numTimbrado, int ambiente, const char* serie) {
    if (!textoDado(ruc) || !textoDado(codEstablecimiento) || !textoDado(puntoExpedicion) || !textoDado(numTimbrado) ||
        !serie)
        return "";
    // Works on a copy, so the caller's text stays unchanged. Three characters are enough, because
    // normalizing looks at the first two: "ABCDE" is cut to "ABC" and then to "AB".
    char s[4];
    snprintf(s, sizeof(s), "%s", serie);
    normalizaSerieDE(s);
    std::string chave;
    return montaChaveDE(chave, ruc, codEstablecimiento, puntoExpedicion, numTimbrado, ambiente, s) ? chave : "";
}

std::string eventoInutilizacaoDE(const std::string& numTimbrado, const std::string& codEstablecimiento,
                                 const std::string& puntoExpedicion, const std::string& serie,
                                 unsigned long long numero, long long tipoDocumento, const std::string& motivo) {
    // The ordered variant keeps the fields in the order they are added below; the default json
    // type would sort them by name.
    nlohmann::ordered_json inut;
    inut["NumTimbrado"] = numTimbrado;
    inut["CodEstablecimiento"] = codEstablecimiento;
    inut["CodPuntoExpedicion"] = puntoExpedicion;
    char s[4];
    snprintf(s, sizeof(s), "%s", serie.c_str());
    normalizaSerieDE(s);
    // Series "00" and an empty series both mean "no series", so the field is left out rather than
    // sent with a filler value.
    if (s[0] && strcmp(s, "00") != 0) inut["DescSerie"] = s;
    // First and last are the same, so the event voids exactly one number.
    inut["NumDocumentoInicial"] = numero;
    inut["NumDocumentoFinal"] = numero;
    inut["CodTipoDocumento"] = tipoDocumento;
    inut["DescMotivoInutilizacion"] = motivo;
    nlohmann::ordered_json evento;
    evento["CodTipoEvento"] = 2;
    evento["NumVersion"] = 150;
    evento["DatosEventoEspecifico"]["EventoInutilizacion"] = inut;
    // Bytes that are not UTF-8 are replaced: never a reason to lose the event.
    return evento.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ControleSequencialDE::ControleSequencialDE() : serieMinima(1), serieMaxima(900) { CriaMutex(&mutex); }

ControleSequencialDE::~ControleSequencialDE() { FinalizarMutex(&mutex); }

// This form and the next two lack the point and the timbrado that a DE key needs, so they answer
// with nothing found. The longer overloads do the work.
unsigned long ControleSequencialDE::BuscaUltimoNumeroNF(int, char*, char*) { return 0; }

info_serie* ControleSequencialDE::BuscaRegistroSerie(int, char*, char*, int) { return nullptr; }

info_serie* ControleSequencialDE::BuscaNumeroNF(int, char*, char*, unsigned long, int) { return nullptr; }

// Moves a series on in place: "00" to "AA", "AA" to "AB", "AZ" to "BA". With "00" that makes 1 +
// 26 x 26 = 677 series in the chain.
void ControleSequencialDE::incrementaSerie(char* serie) {
    if (!serie) return;
    if (strlen(serie) > 2) serie[2] = '\0';
    if (strcmp(serie, "00") == 0) {
        serie[0] = 'A';
        serie[1] = 'A';
        return;
    }
    // An empty, one-character or otherwise irregular series is left as it is, which propoeNumero
    // reads as "no next series".
    if (strlen(serie) != 2 || serie[0] < 'A' || serie[0] > 'Z' || serie[1] < 'A' || serie[1] > 'Z') return;
    if (serie[1] < 'Z') {
        serie[1]++;
    } else if (serie[0] < 'Z') {
        serie[0]++;
        serie[1] = 'A';
    }
    // "ZZ" has no next series: it stays, and the caller sees no change.
}

// Keeps the same three outcomes as the Brazilian lookup: false for a missing key field or a failed
// read, true with a null record for an unused series, true with a record otherwise.
bool ControleSequencialDE::buscaRegistro(int ambiente, const char* serie, const char* ruc, const char* codEstablecimiento,
                                         const char* puntoExpedicion, const char* numTimbrado, info_serie** registro) {
    *registro = nullptr;
    Logger.loga(Log::APP, Log::INFO, 2,
                "ControleSequencialDE::BuscaRegistroSerie - ini serie=%s ambiente=%d ruc=%s codEstablecimiento=%s "
                "puntoexpedicion=%s numTimbrado=%s",
                serie ? serie : "(null)", ambiente, ruc ? ruc : "(null)", codEstablecimiento ? codEstablecimiento : "(null)",
                puntoExpedicion ? puntoExpedicion : "(null)", numTimbrado ? numTimbrado : "(null)");
    std::string chave;
    if (!montaChaveDE(chave, ruc, codEstablecimiento, puntoExpedicion, numTimbrado, ambiente, serie)) return false;
    ControleSequencialDB banco;
    int numero = 0;
    bool existe = false;
    if (!banco.LeNumero(chave.c_str(), &numero, &existe)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "ControleSequencialDE::BuscaRegistroSerie - falha ao ler o sequencial serie=%s",
                    serie);
        return false;
    }
    // A database that also holds the empty spelling's counter goes on from
    // the higher of the two.
    std::string antiga;
    // Only series "00" has a second spelling to look for. With 40 under "00" and 55 under the
    // empty spelling, the lookup answers 55 and the next proposal is 56.
    if (serieVaziaDE(serie) &&
        chaveDEGrafada(antiga, ruc, codEstablecimiento, puntoExpedicion, numTimbrado, ambiente, "")) {
        int outro = 0;
        bool existeOutro = false;
        // Failing to read the old counter fails the whole lookup, because going on from the lower
        // number could repeat numbers already used.
        if (!banco.LeNumero(antiga.c_str(), &outro, &existeOutro)) return false;
        if (outro > numero) numero = outro;
    }
    Logger.loga(Log::APP, Log::INFO, 2, "ControleSequencialDE::BuscaRegistroSerie - numero=%d", numero);
    if (numero <= 0) return true;
    info_serie* r = new info_serie();
    r->ruc = duplica(ruc);
    r->codEstablecimiento = duplica(codEstablecimiento);
    r->puntoExpedicion = duplica(puntoExpedicion);
    r->numTimbrado = duplica(numTimbrado);
    r->serie = duplica(serie);
    r->numeroNF = (unsigned long)numero;
    r->ambiente = ambiente;
    Logger.loga(Log::APP, Log::INFO, 2,
                "ControleSequencialDE::BuscaRegistroSerie - listaSerie.put serie=%s sequencial=%lu ambiente=%d ruc=%s "
                "codEstablecimiento=%s puntoexpedicion=%s timbrado=%s",
                serie, r->numeroNF, ambiente, ruc, codEstablecimiento, puntoExpedicion, numTimbrado);
    *registro = r;
    return true;
}

// A failed read and an unused series both come back as null; the proposal calls buscaRegistro
// directly so that it can tell them apart.
info_serie* ControleSequencialDE::BuscaRegistroSerie(int ambiente, char* serie, char* ruc, char* codEstablecimiento,
                                                     char* puntoExpedicion, char* numTimbrado) {
    info_serie* registro = nullptr;
    buscaRegistro(ambiente, serie, ruc, codEstablecimiento, puntoExpedicion, numTimbrado, &registro);
    return registro;
}

info_serie* ControleSequencialDE::BuscaNumeroNF(int ambiente, char* ruc, char* codEstablecimiento, char* puntoExpedicion,
                                                char* numTimbrado, char* serie, unsigned long numero) {
    // Checked before anything is changed: the environment must be 1 or 2 and the key fields must
    // have text. The series may be empty but not null.
    if ((ambiente != 1 && ambiente != 2) || !textoDado(ruc) || !textoDado(codEstablecimiento) ||
        !textoDado(puntoExpedicion) || !textoDado(numTimbrado) || !serie) {
        return nullptr;
    }
    // Rewrites the caller's own buffer, so the caller sees the normalized series even when no
    // number can be proposed.
    normalizaSerieDE(serie);
    TravaMutex trava(&mutex);
    return propoeNumero(ambiente, ruc, codEstablecimiento, puntoExpedicion, numTimbrado, serie, numero, nullptr);
}

// Callers must hold the mutex and pass a series already normalized. The flow is the one of the
// Brazilian proposal, with letters in place of numeric series and no check against a series range.
info_serie* ControleSequencialDE::propoeNumero(int ambiente, char* ruc, char* codEstablecimiento,
                                               char* puntoExpedicion, char* numTimbrado, char* serie,
                                               unsigned long numero, bool* usouIniciais, bool comIniciais) {
    if (usouIniciais) *usouIniciais = false;
    if (numero == 0) numero = 1;
    if (numero > NUMERO_MAXIMO) {
        Logger.loga(Log::APP, Log::ERRO, 0, "ControleSequencialDE::BuscaNumeroNF - numero solicitado %lu acima do limite %lu",
                    numero, NUMERO_MAXIMO);
        return nullptr;
    }
    // Normalizing leaves at most two characters, so four bytes hold the series and its terminator
    // without a cut.
    char serieAtual[4];
    snprintf(serieAtual, sizeof(serieAtual), "%s", serie);
    Logger.loga(Log::APP, Log::INFO, 2, "ControleSequencialDE::BuscaNumeroNF : buscando próximo número para serie=%s numero=%lu",
                serieAtual, numero);

    info_serie* resultado = nullptr;
    // "00", then "AA" to "ZZ": a full series moves on, at most once each.
    while (!resultado) {
        info_serie* registro = nullptr;
        // As for NF-e, an unreadable counter ends the search, since it must not be taken for an
        // unused series.
        if (!buscaRegistro(ambiente, serieAtual, ruc, codEstablecimiento, puntoExpedicion, numTimbrado, &registro)) {
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "ControleSequencialDE::BuscaNumeroNF - sequencial da serie=%s nao pode ser lido: nenhum numero definido",
                        serieAtual);
            return nullptr;
        }
        if (!registro) {
            resultado = new info_serie();
            resultado->numeroNF = numero;
            Logger.loga(Log::APP, Log::INFO, 2,
                        "ControleSequencialDE::BuscaNumeroNF - inicializou serie=%s sequencial=%lu ambiente=%d ruc=%s",
                        serieAtual, numero, ambiente, ruc);
            break;
        }
        unsigned long armazenado = registro->numeroNF;
        delete registro;
        if (armazenado >= NUMERO_MAXIMO) {
            char proxima[4];
            memcpy(proxima, serieAtual, sizeof(proxima));
            incrementaSerie(proxima);
            // incrementaSerie reports the end of the chain by changing nothing, so equal texts
            // mean that no series is left and the search must stop instead of looping.
            if (strcmp(proxima, serieAtual) == 0) {
                Logger.loga(Log::APP, Log::ERRO, 0, "ControleSequencialDE::BuscaNumeroNF - numeracao esgotada ate a serie=%s",
                            serieAtual);
                return nullptr;
            }
            memcpy(serieAtual, proxima, sizeof(serieAtual));
            // The requested number belonged to the full series; the new one is entered from 1.
            numero = 1;
            continue;
        }
        resultado = new info_serie();
        // With 120 stored, a request for 1 gives 121 and a request for 300 gives 300: ahead is
        // allowed, back is not.
        resultado->numeroNF = numero > armazenado ? numero : armazenado + 1;
        Logger.loga(Log::APP, Log::INFO, 2, "ControleSequencialDE::BuscaNumeroNF : definiu número %lu para série %s",
                    resultado->numeroNF, serieAtual);
    }
    // The texts are filled in after the loop for both ways of leaving it, because the series may
    // have moved on from the one requested.
    resultado->serie = duplica(serieAtual);
    resultado->ruc = duplica(ruc);
    resultado->codEstablecimiento = duplica(codEstablecimiento);
    resultado->puntoExpedicion = duplica(puntoExpedicion);
    resultado->numTimbrado = duplica(numTimbrado);
    resultado->ambiente = ambiente;

    Configura* cfg = configuracao();
    if (comIniciais && cfg->ParametroExiste("SERIE_INICIAL_DE") && cfg->ParametroExiste("SEQUENCIAL_INICIAL_DE")) {
        char* valor = cfg->ParametroValorStr("SERIE_INICIAL_DE");
        char cfgSerie[50];
        // Copied to a local buffer so that the configuration's text can be freed at once; a
        // missing value becomes an empty text, which the test below refuses.
        snprintf(cfgSerie, sizeof(cfgSerie), "%s", valor ? valor : "");
        free(valor);
        int cfgSequencial = cfg->ParametroValorNum("SEQUENCIAL_INICIAL_DE");
        Logger.loga(Log::APP, Log::INFO, 2,
                    "ControleSequencialDE::BuscaNumeroNF - verificaAplicaSerieSequencialInicial cfgSerie=%s cfgSequencial=%d",
                    cfgSerie, cfgSequencial);
        // The configured series is compared as text with the normalized one, so "aa" does not
        // match "AA", and the unnamed series has to be configured as "00". The number replaces the
        // computed one even when it is lower.
        if (cfgSerie[0] && cfgSequencial > 0 && strcmp(cfgSerie, serieAtual) == 0) {
            if ((unsigned long)cfgSequencial > NUMERO_MAXIMO) {
                Logger.loga(Log::APP, Log::ERRO, 0,
                            "ControleSequencialDE::BuscaNumeroNF - SEQUENCIAL_INICIAL_DE=%d acima do limite: ignorado",
                            cfgSequencial);
            } else {
                resultado->numeroNF = (unsigned long)cfgSequencial;
                if (usouIniciais) *usouIniciais = true;
            }
        }
    }
    // The series used: never longer than what the caller passed (a series
    // of two or more characters is two letters here).
    if (strlen(serie) >= 2) memcpy(serie, serieAtual, 3);
    return resultado;
}

// Stores the host's number as given, also when it is lower than the stored one. Returns 0 on
// success and 1 when the record is null, incomplete or over the limit, or when the write fails.
int ControleSequencialDE::GravaNumeroNF(info_serie* info) {
    if (!info) return 1;
    Logger.loga(Log::APP, Log::INFO, 2,
                "ControleSequencialDE::GravaNumeroNF - salvando serie=%s sequencial=%lu ambiente=%d ruc=%s "
                "codEstablecimiento=%s puntoexpedicion=%s timbrado=%s",
                info->serie ? info->serie : "(null)", info->numeroNF, info->ambiente, info->ruc ? info->ruc : "(null)",
                info->codEstablecimiento ? info->codEstablecimiento : "(null)",
                info->puntoExpedicion ? info->puntoExpedicion : "(null)", info->numTimbrado ? info->numTimbrado : "(null)");
    if (info->numeroNF > NUMERO_MAXIMO) {
        Logger.loga(Log::APP, Log::ERRO, 0, "ControleSequencialDE::GravaNumeroNF - numero %lu acima do limite %lu",
                    info->numeroNF, NUMERO_MAXIMO);
        return 1;
    }
    if (!info->serie) return 1;
    // The key of the series as the lookup builds it.
    std::string serie(info->serie);
    // Done on a copy so that the caller's record keeps its series as written. Without it "ABC"
    // would get a counter of its own, which the lookups under "AB" would never read.
    normalizaSerieDE(&serie[0]);
    // Normalizing shortens the text by placing a terminator inside it, which std::string does not
    // notice; the resize brings its length into line.
    serie.resize(strlen(serie.c_str()));
    std::string chave;
    if (!montaChaveDE(chave, info->ruc, info->codEstablecimiento, info->puntoExpedicion, info->numTimbrado,
                      info->ambiente, serie.c_str())) {
        Logger.loga(Log::APP, Log::ERRO, 0, "ControleSequencialDE::GravaNumeroNF - registro incompleto");
        return 1;
    }
    TravaMutex trava(&mutex);
    return gravaNumeroDoHost("ControleSequencialDE", chave.c_str(), (int)info->numeroNF) ? 0 : 1;
}

int ControleSequencialDE::ExcluiSerieSequencialIniciais() {
    Configura* cfg = configuracao();
    if (cfg->ParametroExiste("SERIE_INICIAL_DE") && cfg->ParametroExiste("SEQUENCIAL_INICIAL_DE")) {
        // The text returned is owned here; it is read for the log line alone and freed after it.
        char* valor = cfg->ParametroValorStr("SERIE_INICIAL_DE");
        int cfgSequencial = cfg->ParametroValorNum("SEQUENCIAL_INICIAL_DE");
        Logger.loga(Log::APP, Log::INFO, 2,
                    "ControleSequencialDE::ExcluiSerieSequencialIniciais - excluindo serie/sequencial iniciais serie=%s "
                    "sequencial=%lu",
                    valor ? valor : "", (unsigned long)(long)cfgSequencial);
        free(valor);
        cfg->GravaParametro("SERIE_INICIAL_DE", "NULL");
        cfg->GravaParametro("SEQUENCIAL_INICIAL_DE", "NULL");
    }
    return 0;
}

// As the NF-e reservation: chosen and written under one BEGIN IMMEDIATE, so
// no other thread or process gets the same number; the configured starting
// number serves once.
info_serie* ControleSequencialDE::ReservaNumeroNF(int ambiente, char* ruc, char* codEstablecimiento,
                                                  char* puntoExpedicion, char* numTimbrado, char* serie,
                                                  unsigned long numero) {
    if ((ambiente != 1 && ambiente != 2) || !textoDado(ruc) || !textoDado(codEstablecimiento) ||
        !textoDado(puntoExpedicion) || !textoDado(numTimbrado) || !serie) {
        return nullptr;
    }
    // Writes into the caller's buffer before the lock is taken. The proposal and the key both rely
    // on this form of the series.
    normalizaSerieDE(serie);
    const char* operacao = "ControleSequencialDE::ReservaNumeroNF";
    TravaMutex trava(&mutex);
    ControleSequencialDB banco;
    IniciaisDaReserva iniciais(*this, "SERIE_INICIAL_DE", "SEQUENCIAL_INICIAL_DE");
    // Not waited for: the commit that records the built document is. One
    // that may take the configured starting number is.
    if (!banco.IniciaReserva(operacao, iniciais.configuradas())) return nullptr;
    bool usouIniciais = false;
    info_serie* resultado =
        propoeNumero(ambiente, ruc, codEstablecimiento, puntoExpedicion, numTimbrado, serie, numero, &usouIniciais);
    std::string chave;
    // Rebuilds chave from the record's series on each call, so the key follows the second proposal
    // as well as the first.
    auto temChave = [&] {
        return resultado && resultado->numeroNF <= NUMERO_MAXIMO &&
               montaChaveDE(chave, ruc, codEstablecimiento, puntoExpedicion, numTimbrado, ambiente, resultado->serie);
    };
    bool gravado = false, lido = true;
    // A configured start that was already taken leads to a second proposal without the
    // configuration; a check that failed leaves lido false, so nothing is written and the
    // reservation ends as failed.
    if (usouIniciais && temChave() && !iniciais.livre(banco, operacao, chave, resultado->numeroNF, &lido) && lido) {
        delete resultado;
        usouIniciais = false;
        resultado = propoeNumero(ambiente, ruc, codEstablecimiento, puntoExpedicion, numTimbrado, serie, numero,
                                 nullptr, false);
    }
    if (lido && temChave()) {
        gravado = banco.GravaReserva(operacao, chave.c_str(), (long long)resultado->numeroNF);
        if (usouIniciais) gravado = gravado && iniciais.consome(banco, operacao, chave, resultado->numeroNF);
        // The number's ledger row, in the same commit, with the voiding that
        // settles it should no document ever carry it.
        LinhaLivro l;
        l.chaveSerie = chave;
        l.numero = (long long)resultado->numeroNF;
        l.tipo = LIVRO_DE;
        l.emissor = ruc;
        l.ambiente = ambiente;
        l.serie = resultado->serie;
        l.dono = identidadeProcesso();
        // Built from the record's series, not from the one requested, since a full series may have
        // moved the number to the next.
        l.inutilizacao = eventoInutilizacaoDE(numTimbrado, codEstablecimiento, puntoExpedicion, resultado->serie,
                                              resultado->numeroNF, 1, "Número reservado sin documento emitido.");
        // Without a voiding event the ledger row could not be settled later, so an empty one makes
        // the whole reservation fail.
        gravado = gravado && !l.inutilizacao.empty() && livroReserva(banco, operacao, l, nullptr);
    }
    // Ends the transaction on every path, including the one without a proposed number, where
    // resultado is null and gravado is false.
    if (!banco.FimReserva(operacao, gravado)) {
        delete resultado;
        return nullptr;
    }
    iniciais.apaga();
    Logger.loga(Log::APP, Log::INFO, 2, "ControleSequencialDE::ReservaNumeroNF - reservou serie=%s sequencial=%lu",
                resultado->serie, resultado->numeroNF);
    return resultado;
}

// Uses the record's series as it stands, without normalizing it; records that come from a proposal
// or a reservation already have the normalized form. Returns 0 on success and 1 on failure, and
// does not touch the ledger.
int ControleSequencialDE::ConfirmaNumeroNF(info_serie* info) {
    std::string chave;
    if (!info || !info->serie || info->numeroNF == 0 || info->numeroNF > NUMERO_MAXIMO ||
        !montaChaveDE(chave, info->ruc, info->codEstablecimiento, info->puntoExpedicion, info->numTimbrado,
                      info->ambiente, info->serie)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "ControleSequencialDE::ConfirmaNumeroNF - registro invalido");
        return 1;
    }
    TravaMutex trava(&mutex);
    ControleSequencialDB banco;
    return banco.GravaSeMaior(chave.c_str(), (int)info->numeroNF) ? 0 : 1;
}

int ControleSequencialDE::DevolveNumeroNF(info_serie* info) {
    std::string chave;
    // As with NF-e, a record without a valid number has nothing to give back and answers 0.
    if (!info || !info->serie || info->numeroNF == 0 || info->numeroNF > NUMERO_MAXIMO ||
        !montaChaveDE(chave, info->ruc, info->codEstablecimiento, info->puntoExpedicion, info->numTimbrado,
                      info->ambiente, info->serie))
        return 0;
    const char* operacao = "ControleSequencialDE::DevolveNumeroNF";
    TravaMutex trava(&mutex);
    ControleSequencialDB banco;
    if (!banco.IniciaReserva(operacao, false)) return 1;
    bool feito = banco.DevolveSeUltimo(chave.c_str(), (int)info->numeroNF);
    // In the same commit: a number given back leaves no trace; one another
    // reservation went past is lost, and its row stays to be voided.
    const std::string dono = identidadeProcesso();
    // The changed rows are tested before either ledger call, while they still refer to the
    // counter. A changed row means the number was the last one and went back; none means a later
    // number was reserved, so this one is marked as lost.
    if (feito && banco.linhasAlteradas() > 0) feito = livroLibera(chave, (long long)info->numeroNF, dono);
    else if (feito) feito = livroPerde(chave, (long long)info->numeroNF, dono);
    return banco.FimReserva(operacao, feito) ? 0 : 1;
}

// Turns a numbering failure into a text for the user by testing the likely causes on disk, from
// the widest to the narrowest, and then falling back on the last recorded database failure.
std::string motivoFalhaNumeracao() {
    char* caminho = caminho_traduzido(ControleSequencialDB::arquivo);
    std::string arquivo = caminho ? caminho : ControleSequencialDB::arquivo;
    free(caminho);
    // "/dados/n.db" gives "/dados/". Without a slash, rfind returns npos, and adding 1 wraps it to
    // 0, so the folder comes out empty and is replaced by the current one.
    std::string pasta = arquivo.substr(0, arquivo.rfind('/') + 1);
    if (pasta.empty()) pasta = ".";
    std::string motivo;
    struct statvfs fs;
    // Asked first because a read-only file system also makes the permission tests below fail, and
    // this names the cause even when the file does not exist yet.
    if (statvfs(pasta.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) motivo = causaSistema(EROFS);
    else if (access(arquivo.c_str(), F_OK) == 0 && access(arquivo.c_str(), W_OK) != 0) motivo = causaSistema(errno);
    else if (access(pasta.c_str(), W_OK | X_OK) != 0) motivo = "pasta " + pasta + ": " + causaSistema(errno);
    else motivo = ultimaFalhaSequencial();
    // Nothing failed on the file: the controller refused (a series at its
    // limit), which it logs itself.
    if (motivo.empty()) return std::string();
    return "banco de numeração [" + arquivo + "]: " + motivo;
}
