#ifndef KOVRENA_LEDGER_CONTROLE_SEQUENCIAL_H
#define KOVRENA_LEDGER_CONTROLE_SEQUENCIAL_H

#include <pthread.h>

#include <string>

#include "foundation/apos_fork.h"

// One number-series record, exchanged between the controllers, the document
// builders and the document manager. The texts are owned heap texts; a record
// returned by a controller belongs to the caller.
class info_serie {
public:
    info_serie();
    ~info_serie();
    info_serie(const info_serie&) = delete;
    info_serie& operator=(const info_serie&) = delete;

    int ambiente;                 // 1 production, 2 homologation
    char* serie;                  // NF-e/NFC-e: decimal 1..900; DE: "00" or "AA".."ZZ"
    char* cnpj;                   // Brazilian records
    char* ruc;                    // Paraguayan records
    char* codEstablecimiento;
    char* puntoExpedicion;
    char* numTimbrado;
    unsigned long numeroNF;
};
static_assert(sizeof(unsigned long) == 8, "document numbers are unsigned 64-bit");

// Number sequences of one document model. Numbers live only in the sequence
// database: a controller proposes the next number of a series (nothing is
// stored yet) and records the number of a finished document. A number is
// never handed out when the stored one could not be read, when the series
// space is exhausted, or when it would pass the model's limit: the result is
// then NULL (or 1 for a store) and the reason is logged.
class ControleSequencial {
public:
    virtual ~ControleSequencial() {}

    virtual unsigned long BuscaUltimoNumeroNF(int ambiente, char* cnpj, char* serie) = 0;
    virtual info_serie* BuscaRegistroSerie(int ambiente, char* serie, char* cnpj, int codigoUF) = 0;
    virtual info_serie* BuscaRegistroSerie(int ambiente, char* serie, char* ruc, char* codEstablecimiento,
                                           char* puntoExpedicion, char* numTimbrado) = 0;
    // serie is in/out: it is rewritten with the series actually used, so the
    // buffer must hold at least 4 characters.
    virtual info_serie* BuscaNumeroNF(int ambiente, char* cnpj, char* serie, unsigned long numero, int codigoUF) = 0;
    virtual info_serie* BuscaNumeroNF(int ambiente, char* ruc, char* codEstablecimiento, char* puntoExpedicion,
                                      char* numTimbrado, char* serie, unsigned long numero) = 0;
    // 0 when the number was stored, 1 when it was not.
    virtual int GravaNumeroNF(info_serie* info) = 0;
    virtual int ExcluiSerieSequencialIniciais() = 0;

    // Hand-out that holds: the number is written to the sequence database
    // in the same short transaction that chose it, so no other thread or
    // process gets it; a build then confirms it or gives it back. Defaults
    // for models without reservation: propose, store, nothing to give back.
    virtual info_serie* ReservaNumeroNF(int ambiente, char* cnpj, char* serie, unsigned long numero, int codigoUF) {
        return BuscaNumeroNF(ambiente, cnpj, serie, numero, codigoUF);
    }
    // 0 when the number is stored (never lowering what is there), 1 when not.
    virtual int ConfirmaNumeroNF(info_serie* info) { return GravaNumeroNF(info); }
    // Gives the number back while it is still the series' last; 0 when done
    // or nothing was there to give back, 1 when the database failed.
    virtual int DevolveNumeroNF(info_serie*) { return 0; }
};

// NF-e and NFC-e: numeric series 1 to 900, numbers up to 999,999,999.
class ControleSequencialBR : public ControleSequencial {
public:
    static const unsigned long NUMERO_MAXIMO = 999999999UL;

    ~ControleSequencialBR() override;

    unsigned long BuscaUltimoNumeroNF(int ambiente, char* cnpj, char* serie) override;
    info_serie* BuscaRegistroSerie(int ambiente, char* serie, char* cnpj, int codigoUF) override;
    info_serie* BuscaRegistroSerie(int ambiente, char* serie, char* ruc, char* codEstablecimiento,
                                   char* puntoExpedicion, char* numTimbrado) override;
    info_serie* BuscaNumeroNF(int ambiente, char* cnpj, char* serie, unsigned long numero, int codigoUF) override;
    info_serie* BuscaNumeroNF(int ambiente, char* ruc, char* codEstablecimiento, char* puntoExpedicion,
                              char* numTimbrado, char* serie, unsigned long numero) override;
    int GravaNumeroNF(info_serie* info) override;
    int ExcluiSerieSequencialIniciais() override;
    info_serie* ReservaNumeroNF(int ambiente, char* cnpj, char* serie, unsigned long numero, int codigoUF) override;
    int ConfirmaNumeroNF(info_serie* info) override;
    int DevolveNumeroNF(info_serie* info) override;
    // As BuscaUltimoNumeroNF, but a failed read is false (*numero untouched)
    // instead of looking like a series that has no number yet.
    bool LeUltimoNumeroNF(int ambiente, char* cnpj, char* serie, unsigned long* numero);

    int serieMinima;   // lowest allowed series (1)
    int serieMaxima;   // highest allowed series (900)

protected:
    ControleSequencialBR(int tipoDocumento, const char* nomeClasse, const char* chaveSerieInicial,
                         const char* chaveSequencialInicial, bool importaLegado);

private:
    // The kind of its ledger rows: 65 NFC-e, 55 NF-e.
    int modeloReserva() const;
    // Reads the stored record of a series. False when the read failed; else
    // *registro is the record (caller owns) or NULL when none is stored.
    bool buscaRegistro(int ambiente, long serie, const char* cnpj, int codigoUF, info_serie** registro);
    bool montaChave(char* destino, size_t tamanho, const char* cnpj, int ambiente, long serie) const;
    // BuscaNumeroNF without taking the mutex (the caller holds it);
    // *usouIniciais, when given, tells whether the configured starting
    // number was applied (never without comIniciais).
    info_serie* propoeNumero(int ambiente, char* cnpj, char* serie, unsigned long numero, int codigoUF,
                             bool* usouIniciais = nullptr, bool comIniciais = true);

    pthread_mutex_t mutex;
    RegistroFork aposFork{[this] { recriaNoFilho(mutex); }};
    const int tipoDocumento;
    const char* const nome;
    const char* const chaveSerieInicial;
    const char* const chaveSequencialInicial;
    const bool importaLegado;
};

// The SEQUENCIAL2 key of an NF-e (modelo 55) or NFC-e (65) series, as the
// controllers write it; "" for a CNPJ or series out of form.
std::string chaveSerieBR(int modelo, const char* cnpj, int ambiente, int serie);
// The same for a DE series (an empty series and "00" are one); "" when a
// part is missing.
std::string chaveSerieDE(const char* ruc, const char* codEstablecimiento, const char* puntoExpedicion,
                         const char* numTimbrado, int ambiente, const char* serie);
// The service's voiding event (inutilización) of one DE number, compact
// JSON, members in the service's order. A lettered series is named
// (DescSerie): without it the event voids the number of the series-less
// sequence ("00" and "" name that one, and no DescSerie is written).
std::string eventoInutilizacaoDE(const std::string& numTimbrado, const std::string& codEstablecimiento,
                                 const std::string& puntoExpedicion, const std::string& serie,
                                 unsigned long long numero, long long tipoDocumento, const std::string& motivo);

class ControleSequencialNFCe : public ControleSequencialBR {
public:
    ControleSequencialNFCe();
};

class ControleSequencialNFe : public ControleSequencialBR {
public:
    ControleSequencialNFe();
};

// Paraguayan DE: series "00" then "AA" to "ZZ", numbers up to 9,999,999.
class ControleSequencialDE : public ControleSequencial {
public:
    static const unsigned long NUMERO_MAXIMO = 9999999UL;

    ControleSequencialDE();
    ~ControleSequencialDE() override;

    unsigned long BuscaUltimoNumeroNF(int ambiente, char* cnpj, char* serie) override;
    info_serie* BuscaRegistroSerie(int ambiente, char* serie, char* cnpj, int codigoUF) override;
    info_serie* BuscaRegistroSerie(int ambiente, char* serie, char* ruc, char* codEstablecimiento,
                                   char* puntoExpedicion, char* numTimbrado) override;
    info_serie* BuscaNumeroNF(int ambiente, char* cnpj, char* serie, unsigned long numero, int codigoUF) override;
    info_serie* BuscaNumeroNF(int ambiente, char* ruc, char* codEstablecimiento, char* puntoExpedicion,
                              char* numTimbrado, char* serie, unsigned long numero) override;
    int GravaNumeroNF(info_serie* info) override;
    int ExcluiSerieSequencialIniciais() override;

    // The reservation of ControleSequencialBR, for the DE's keys.
    info_serie* ReservaNumeroNF(int ambiente, char* ruc, char* codEstablecimiento, char* puntoExpedicion,
                                char* numTimbrado, char* serie, unsigned long numero);
    int ConfirmaNumeroNF(info_serie* info) override;
    int DevolveNumeroNF(info_serie* info) override;
    using ControleSequencial::ReservaNumeroNF;

    // "00" -> "AA", "AZ" -> "BA"; anything else (also "ZZ") stays. Cut to two
    // characters.
    static void incrementaSerie(char* serie);

    int serieMinima;
    int serieMaxima;

private:
    bool buscaRegistro(int ambiente, const char* serie, const char* ruc, const char* codEstablecimiento,
                       const char* puntoExpedicion, const char* numTimbrado, info_serie** registro);
    // BuscaNumeroNF without taking the mutex; *usouIniciais tells whether the
    // configured starting number was applied (never without comIniciais).
    info_serie* propoeNumero(int ambiente, char* ruc, char* codEstablecimiento, char* puntoExpedicion,
                             char* numTimbrado, char* serie, unsigned long numero, bool* usouIniciais,
                             bool comIniciais = true);

    pthread_mutex_t mutex;
    RegistroFork aposFork{[this] { recriaNoFilho(mutex); }};
};

// Why the number database could not be written, for a reply: its file and
// the system's reason (a read-only file system, no permission on the file or
// its folder), else the last failure of this thread's statements on it; ""
// when nothing failed on the file.
std::string motivoFalhaNumeracao();

#endif
