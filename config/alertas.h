#ifndef KOVRENA_CONFIG_ALERTAS_H
#define KOVRENA_CONFIG_ALERTAS_H

#include <mutex>

#include "foundation/apos_fork.h"
#include "foundation/datahora.h"
#include "foundation/fila.h"

class DocumentoXML;

// One alert: its identity is the MD5 of its text.
class Alerta {
public:
    Alerta();    // creation time: now
    ~Alerta();
    Alerta(const Alerta&) = delete;
    Alerta& operator=(const Alerta&) = delete;

    // Sets the level and copies both texts.
    void configura(int nivel, const char* nome, const char* mensagem);

    char* nome;      // 32 lower-case hexadecimal digits
    int nivel;
    Relogio criacao;
    char* mensagem;
};

// The alerts the operator should see (documents pending too long, a reply
// of the command port its client never took, ...): only added, never listed
// twice, kept until the library is unloaded. Inserted from the host's
// calls, the housekeeping pass and command-port threads while the host
// reads them: one lock covers the look-up with its insertion and every walk
// of the list.
class Alertas {
public:
    Alertas();
    ~Alertas();
    Alertas(const Alertas&) = delete;
    Alertas& operator=(const Alertas&) = delete;

    // Formats the text (cut at the format's length plus 1 MiB) and appends
    // it unless an alert with the same text is listed. NULL does nothing.
    void insere(int nivel, const char* formato, ...) __attribute__((format(printf, 3, 4)));
    // MD5 of the text in hexadecimal (heap, caller frees); NULL for NULL.
    char* nomeMensagem(const char* texto);
    // The first alert of that name, or NULL.
    Alerta* buscaAlerta(const char* nome);
    void limpar();
    Fila* lista() { return &alertas; }
    // <Alertas><Alerta><Nivel/><Timestamp/><Mensagem/></Alerta>...</Alertas>
    // as a new document (caller deletes); NULL when it could not be built.
    DocumentoXML* xml();
    // The alerts in the receipt layout language (heap, caller frees); NULL
    // when there are none.
    char* imprime();

    int eco;   // not 0: each new alert is also printed to standard output

private:
    Alerta* buscaSemTrava(const char* nome);

    Fila alertas;
    std::mutex trava;
    RegistroFork aposFork{[this] { recriaNoFilho(trava); }};
};

// The process-wide alert list, built on first use.
Alertas& AlertasGlobal();
#define alertaGlobal (AlertasGlobal())

#endif
