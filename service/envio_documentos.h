#ifndef KOVRENA_SERVICE_ENVIO_DOCUMENTOS_H
#define KOVRENA_SERVICE_ENVIO_DOCUMENTOS_H

class ControleContingencia;
class Fila;
class GerenteComunica;

// What the command path needs of the document manager. The manager
// implements it; tests install a double, as they do with Ambiente.
class EnvioDocumentos {
public:
    virtual ~EnvioDocumentos() {}
    // Sends a list of DocumentoGeral* (owned by the caller). Returns the
    // communicator that ran the batch (the caller deletes it), or NULL; *pais
    // gets the country of the batch's company (0 none, 1 Brazil, 2 Paraguay),
    // read while the emission is still serialised.
    virtual GerenteComunica* enviaListaDocumentos(Fila* lista, bool imprime, bool reenvio, int* pais) = 0;
    // The process's contingency window (may be NULL before start-up).
    virtual ControleContingencia* controleContingencia() = 0;
    // Country of the current company, for the replies of commands that send
    // nothing; never waits for an emission.
    virtual int paisAtual() = 0;
    // Runs the company and certificate queries that are due, as a host's
    // emission does before it sends: the command port's emissions too.
    virtual void verificaConsultas() {}
};

// The manager, unless a test installed another (never NULL).
EnvioDocumentos* envioDocumentos();
// Installs one (not owned) and returns the previous; NULL restores the manager.
EnvioDocumentos* defineEnvioDocumentos(EnvioDocumentos* novo);

#endif
